/*
 * Exercises the default type-plugin functions through a small hand-written type whose callbacks
 * fill a plugin table, so that serialization, key hashing, pooling and property parsing run as
 * they would for an endpoint. A test builds an endpoint info that borrows its strings from a
 * property holder, attaches or creates endpoint data from it, and compares octets, sizes, pool
 * state and log lines with fixed expectations. The creation counters are globals, reset before
 * each fixture test and compared once its endpoints are deleted. Larger case tables reduce an
 * outcome, sizes or log text, to one string. Tests that replace the heap's allocator put it back
 * before they check results.
 */
#include "wire/cdr/type_plugin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/osapi/heap_test_support.h"
#include "platform/reda/fast_buffer_pool.h"
#include "platform/tests/log_capture.h"
#include "wire/cdr/md5.h"
#include "wire/tests/cdr_octets.h"

namespace {

// ---- a small keyed type: Track { long id (key); string<31> name } ----

constexpr uint32_t TRACK_NAME_MAX = 32;  // with the NUL

struct Track {
    int32_t id;
    // Counts the NUL, so the longest name has 31 characters. Serialized, the field takes at most 4
    // octets of length and 32 of text.
    char name[TRACK_NAME_MAX];
};

// Counts only samples that were really made: a refused creation returns before the increment, so
// created and destroyed still match at the end of a test that provokes failures.
int g_tracksCreated = 0;
int g_tracksDestroyed = 0;
bool g_failTrackCreation = false;

void *Track_create() {
    if (g_failTrackCreation) {
        return nullptr;
    }
    ++g_tracksCreated;
    // The braces zero the whole struct, so a fresh sample has id 0 and an empty, terminated name.
    return new Track{};
}

void Track_destroy(void *sample) {
    ++g_tracksDestroyed;
    delete static_cast<Track *>(sample);
}

// How the endpoint keys its samples; the type keeps it in the endpoint data's type-specific pointer.
struct TrackKeying {
    // False keys by id alone, a key of 4 octets; true adds the name, for a key of at most 40. The
    // choice decides the key's maximum size and its serialized fields, and through them whether
    // the key hash is a copy or a digest.
    bool nameInKey;
};
// These live at namespace scope because their addresses are used as template arguments and are
// stored in endpoint data, so they must be constants with static storage.
const TrackKeying TRACK_KEYED_BY_ID = {false};
const TrackKeying TRACK_KEYED_BY_ID_AND_NAME = {true};

PRESTypePluginDefaultEndpointData *Track_data(PRESTypePluginEndpointData endpointData) {
    return static_cast<PRESTypePluginDefaultEndpointData *>(endpointData);
}

// Needs the pointer that Track_onEndpointAttached stores. Endpoint data that a test makes directly
// with the default functions lacks it and must not be passed to the key callbacks that ask this
// question.
bool Track_nameInKey(PRESTypePluginEndpointData endpointData) {
    return static_cast<const TrackKeying *>(Track_data(endpointData)->typeSpecificData)->nameInKey;
}

// Octets up to the next multiple of 4: offset 4 gives 0, 5 gives 3, 6 gives 2. The outer remainder
// turns the 4 that an aligned offset would produce into 0.
uint32_t Track_pad(uint32_t alignment) {
    return (4 - alignment % 4) % 4;
}

// With the encapsulation header this is 4 + 0 + 4 + 4 + 32 = 44, the figure the writer pool cases
// use as their default. Without it, starting at offset 2, it is 2 + 4 + 4 + 32 = 42.
uint32_t Track_getMaxSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                          uint32_t alignment) {
    // A header makes the body start at offset 4, which is aligned, so the caller's alignment
    // matters only when no header is written.
    const uint32_t start = includeEncapsulation ? 4 : alignment;
    return (includeEncapsulation ? 4 : 0) + Track_pad(start) + 4 + 4 + TRACK_NAME_MAX;
}

// An empty name still costs its length word and its NUL, so the smallest sample with a header is 4
// + 4 + 4 + 1 = 13 octets.
uint32_t Track_getMinSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t,
                          uint32_t alignment) {
    const uint32_t start = includeEncapsulation ? 4 : alignment;
    return (includeEncapsulation ? 4 : 0) + Track_pad(start) + 4 + 4 + 1;
}

// Must agree with what Track_serialize writes, octet for octet. For "north" with a header that is
// 4 + 4 + 4 + 5 + 1 = 18. The name has to be terminated, since strlen reads it.
uint32_t Track_getSize(PRESTypePluginEndpointData, int includeEncapsulation, uint16_t, uint32_t alignment,
                       const void *sample) {
    const Track *track = static_cast<const Track *>(sample);
    const uint32_t start = includeEncapsulation ? 4 : alignment;
    return (includeEncapsulation ? 4 : 0) + Track_pad(start) + 4 + 4 + (uint32_t)strlen(track->name) + 1;
}

// Gives 4 for a key of the id alone and 4 + 4 + 32 = 40 with the name, plus 4 for a header. The
// alignment argument is ignored: the key is measured as if it started on an aligned offset.
uint32_t Track_getKeyMaxSize(PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
                             uint32_t) {
    return (includeEncapsulation ? 4 : 0) + 4 + (Track_nameInKey(endpointData) ? 4 + TRACK_NAME_MAX : 0);
}

int32_t Track_getKeyKind() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

// Struct assignment takes the name array along, and Track holds no pointers, so the two samples
// share nothing afterwards.
int Track_copy(PRESTypePluginEndpointData, void *destination, const void *source) {
    *static_cast<Track *>(destination) = *static_cast<const Track *>(source);
    return 1;
}

// Fixes the order of the fields on the wire: id first, then name. Samples and keys both pass
// through here, so a key of the id alone is simply a sample cut off after its first field. The
// first failing field ends the chain and gives 0.
int Track_serializeFields(const Track *track, QAVCdrStream *stream, bool idOnly) {
    return QAVCdrStream_serializeLong(stream, track->id) &&
           (idOnly || QAVCdrStream_serializeString(stream, track->name, TRACK_NAME_MAX));
}

// Reads the fields in the order Track_serializeFields writes them; change both together. If the
// name cannot be read the id has already been stored, so on failure the track may be half filled.
int Track_deserializeFields(Track *track, QAVCdrStream *stream, bool idOnly) {
    return QAVCdrStream_deserializeLong(stream, &track->id) &&
           (idOnly || QAVCdrStream_deserializeString(stream, track->name, TRACK_NAME_MAX));
}

// Shared by the sample and key serializers, which differ only in idOnly. The optional header comes
// first and a failure there ends the call before any field is written.
int Track_serializeWith(const void *sample, QAVCdrStream *stream, int serializeEncapsulation,
                        uint16_t encapsulationId, bool idOnly) {
    char *origin = nullptr;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    const int ok = Track_serializeFields(static_cast<const Track *>(sample), stream, idOnly);
    // The header call hands out an alignment origin, which is put back once the fields are
    // written. This happens even when a field failed, so the stream does not keep the body's
    // origin after the call.
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

// Expects *sample to point to an existing Track and fills it in place; nothing is allocated here.
// Like the serializer, it restores the alignment origin whether or not the fields could be read.
int Track_deserializeWith(void **sample, QAVCdrStream *stream, int deserializeEncapsulation, bool idOnly) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    const int ok = Track_deserializeFields(static_cast<Track *>(*sample), stream, idOnly);
    if (deserializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Track_serialize(PRESTypePluginEndpointData, const void *sample, QAVCdrStream *stream,
                    int serializeEncapsulation, uint16_t encapsulationId, int, void *) {
    return Track_serializeWith(sample, stream, serializeEncapsulation, encapsulationId, false);
}

int Track_deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                      int deserializeEncapsulation, int, void *) {
    return Track_deserializeWith(sample, stream, deserializeEncapsulation, false);
}

// Inverts the keying flag into idOnly: an endpoint keyed by id writes 4 octets of key, one keyed
// by id and name writes the same fields as a full sample.
int Track_serializeKey(PRESTypePluginEndpointData endpointData, const void *sample, QAVCdrStream *stream,
                       int serializeEncapsulation, uint16_t encapsulationId, int, void *) {
    return Track_serializeWith(sample, stream, serializeEncapsulation, encapsulationId,
                               !Track_nameInKey(endpointData));
}

int Track_deserializeKey(PRESTypePluginEndpointData endpointData, void **sample, void **,
                         QAVCdrStream *stream, int deserializeEncapsulation, int, void *) {
    return Track_deserializeWith(sample, stream, deserializeEncapsulation, !Track_nameInKey(endpointData));
}

// The sample arrives as a plain pointer here, while Track_deserialize wants a pointer to it.
// Passing the address of the parameter is enough, because only the Track it points to is written,
// not the pointer itself.
int Track_serializedSampleToKey(PRESTypePluginEndpointData endpointData, void *sample, QAVCdrStream *stream,
                                int deserializeEncapsulation, int deserializeKey, void *qos) {
    return Track_deserialize(endpointData, &sample, nullptr, stream, deserializeEncapsulation, deserializeKey,
                             qos);
}

// Keys are whole Track objects, made by the same creator as samples, so the name is copied even
// when the endpoint keys by id alone.
int Track_instanceToKey(PRESTypePluginEndpointData, void *key, const void *instance) {
    *static_cast<Track *>(key) = *static_cast<const Track *>(instance);
    return 1;
}

int Track_keyToInstance(PRESTypePluginEndpointData, void *instance, const void *key) {
    *static_cast<Track *>(instance) = *static_cast<const Track *>(key);
    return 1;
}

// The key serialized big-endian into the endpoint's key-hash stream, then copied or digested.
int Track_instanceToKeyHash(PRESTypePluginEndpointData endpointData, MIGKeyHash *keyHash,
                            const void *instance) {
    // One stream per endpoint serves as scratch space, so every call overwrites the key of the
    // call before. Track_onEndpointAttached must have created it.
    QAVCdrStream *stream = &Track_data(endpointData)->md5Stream;
    // Start at position 0 over zeroed octets, so that a short key does not keep the tail of a
    // longer one serialized earlier.
    QAVCdrStream_resetPosition(stream);
    QAVCdrStream_zeroBuffer(stream);
    // The key's maximum size is handed over, not just the stream, as it decides between copy and
    // digest. Keyed by id the maximum is 4, so 0x01020304 becomes 1, 2, 3, 4 and twelve zeros.
    // Keyed by id and name it is 40, so even the 11 octets for "ab" are digested.
    return Track_serializeFields(static_cast<const Track *>(instance), stream,
                                 !Track_nameInKey(endpointData)) &&
           MIGKeyHash_compute(keyHash, stream, Track_data(endpointData)->keyMaxSize);
}

// Reads the whole sample, name included, into the endpoint's scratch sample and then hashes that
// like any instance. Both routes therefore give the same hash. The scratch sample is overwritten
// by each call, and the stream must stand at the start of the sample.
int Track_serializedSampleToKeyHash(PRESTypePluginEndpointData endpointData, QAVCdrStream *stream,
                                    MIGKeyHash *keyHash, int deserializeEncapsulation, void *) {
    void *scratch = Track_data(endpointData)->keyHashSample;
    return Track_deserializeWith(&scratch, stream, deserializeEncapsulation, false) &&
           Track_instanceToKeyHash(endpointData, keyHash, scratch);
}

PRESTypePluginParticipantData Track_onParticipantAttached(void *, const PRESTypePluginParticipantInfo *info,
                                                          int, void *, DDS_TypeCode *) {
    return PRESTypePluginDefaultParticipantData_new(&info->propertyList);
}

// The keying is a template argument, so each instantiation is an ordinary function that fits the
// table's pointer type and still knows which keying to store.
template <const TrackKeying *keying>
PRESTypePluginEndpointData Track_onEndpointAttached(PRESTypePluginParticipantData participantData,
                                                    const PRESTypePluginEndpointInfo *info, int, void *) {
    // Samples and keys use the same creator and destroyer, so both kinds are counted by the global
    // counters that the fixture balances.
    PRESTypePluginEndpointData data = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        participantData, info, Track_create, Track_destroy, Track_create, Track_destroy);
    if (data == nullptr) {
        return nullptr;
    }
    // Has to come before the key-hash stream is made: Track_getKeyMaxSize, called in the next
    // condition, reads the keying through this pointer. The const is cast away only to fit the
    // field; the accessors read it as const again.
    Track_data(data)->typeSpecificData = const_cast<TrackKeying *>(keying);
    // Readers stop after the key-hash stream; only a writer goes on to make buffer pools. The
    // endpoint data itself is passed as the parameter of both size functions, which is what they
    // take as first argument.
    if (!PRESTypePluginDefaultEndpointData_createMD5Stream(data, Track_getKeyMaxSize(data, 0, 0, 0)) ||
        (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_WRITER &&
         !PRESTypePluginDefaultEndpointData_createWriterPool(data, info, Track_getMaxSize, data,
                                                             Track_getSize, data))) {
        // The one delete covers whatever had been built before the step that failed, and the null
        // result tells the caller there is nothing left to detach.
        PRESTypePluginDefaultEndpointData_delete(data);
        return nullptr;
    }
    return data;
}

// Builds a table that mixes Track's own callbacks with the default functions for pools, samples
// and buffers. The keying matters only for the choice of the attach function; the other callbacks
// find it again through the endpoint data.
PRESTypePlugin Track_plugin(const TrackKeying *keying) {
    // Value-initialized, so entries that are not assigned below stay zero or null.
    PRESTypePlugin plugin{};
    plugin.onParticipantAttached = Track_onParticipantAttached;
    plugin.onParticipantDetached = PRESTypePluginDefaultParticipantData_delete;
    plugin.onEndpointAttached = keying->nameInKey ? Track_onEndpointAttached<&TRACK_KEYED_BY_ID_AND_NAME>
                                                  : Track_onEndpointAttached<&TRACK_KEYED_BY_ID>;
    plugin.onEndpointDetached = PRESTypePluginDefaultEndpointData_delete;
    plugin.copySample = Track_copy;
    plugin.createSample = PRESTypePluginDefaultEndpointData_createSample;
    plugin.destroySample = PRESTypePluginDefaultEndpointData_destroySample;
    plugin.instanceToKeyHash = Track_instanceToKeyHash;
    plugin.serializedSampleToKeyHash = Track_serializedSampleToKeyHash;
    plugin.serialize = Track_serialize;
    plugin.deserialize = Track_deserialize;
    plugin.getSample = PRESTypePluginDefaultEndpointData_getSample;
    plugin.returnSample = PRESTypePluginDefaultEndpointData_returnSample;
    plugin.getSerializedSampleMaxSize = Track_getMaxSize;
    plugin.getSerializedSampleMinSize = Track_getMinSize;
    plugin.getSerializedSampleSize = Track_getSize;
    plugin.getKeyKind = Track_getKeyKind;
    plugin.getKey = PRESTypePluginDefaultEndpointData_getKey;
    plugin.returnKey = PRESTypePluginDefaultEndpointData_returnKey;
    plugin.getSerializedKeyMaxSize = Track_getKeyMaxSize;
    plugin.instanceToKey = Track_instanceToKey;
    plugin.keyToInstance = Track_keyToInstance;
    plugin.serializeKey = Track_serializeKey;
    plugin.deserializeKey = Track_deserializeKey;
    plugin.serializedSampleToKey = Track_serializedSampleToKey;
    plugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    plugin.getBuffer = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin.returnBuffer = PRESTypePluginDefaultEndpointData_returnBuffer;
    plugin.typeName = "Track";
    return plugin;
}

// ---- fixtures ----

const char *const POOL_BUFFER_MAX_SIZE =
    "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size";
const char *const POOL_INITIAL_BUFFERS =
    "dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers";
const char *const POOL_MAX_BUFFERS = "dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers";
const char *const DYNAMIC_MAX_BYTES =
    "dds.data_writer.history.memory_manager.fast_pool.dynamic_memory_max_bytes";
const char *const HISTORY_PLUGIN = "dds.data_writer.history.plugin_name";
const char *const ODBC_HISTORY = "dds.data_writer.history.odbc_plugin.builtin";

// A property list whose texts live as long as it does.
class Properties {
public:
    // The strings are copied into the object, so temporaries in the braces may die once the
    // constructor returns.
    Properties(std::initializer_list<std::pair<std::string, std::string>> entries = {}) {
        for (const auto &entry : entries) {
            add(entry.first, entry.second);
        }
    }
    // A copy's entries would still point into the texts of the object it was copied from, so
    // copying is ruled out.
    Properties(const Properties &) = delete;
    Properties &operator=(const Properties &) = delete;

    void add(const std::string &name, const std::string &value) {
        // Name and value each get their own string, and the name's pointer is taken before the
        // value is pushed. That works because adding to the end of a deque leaves its existing
        // elements where they are.
        texts_.push_back(name);
        const char *storedName = texts_.back().c_str();
        texts_.push_back(value);
        entries_.push_back({storedName, texts_.back().c_str(), 0});
    }
    // A view, not a copy: it points into entries_, which may move when it grows. Take the list
    // after the last add, and keep this object alive while the list is in use.
    PRESPropertyList list() const { return {(int32_t)entries_.size(), entries_.data()}; }

private:
    // A deque rather than a vector: a growing vector would move its strings, and a short string
    // kept inside the string object would change address, leaving the pointers in entries_
    // dangling.
    std::deque<std::string> texts_;
    std::vector<PRESPropertyEntry> entries_;
};

// The order sets the index used throughout the writer checks: 0 is big-endian and 1 is
// little-endian.
const PRESPsServiceEncapsulationInfo BOTH_ENCAPSULATIONS[2] = {{QAVCdr_ENCAPSULATION_ID_CDR_BE, 0, 0, 0},
                                                               {QAVCdr_ENCAPSULATION_ID_CDR_LE, 0, 0, 0}};

// The common starting point: samples from 2 to 10, keys from 1 to 4, batching off. Tests change
// single fields afterwards. The result borrows the property list, so the Properties object has to
// outlive the info, and must not grow after this call.
PRESTypePluginEndpointInfo endpointInfo(int32_t kind, const Properties &properties) {
    PRESTypePluginEndpointInfo info{};
    info.endpointKind = kind;
    info.initialSamples = 2;
    info.maxSamples = 10;
    info.keyPoolEnabled = 1;
    info.initialKeys = 1;
    info.maxKeys = 4;
    info.batchMaxSamples = -1;
    info.batchMaxDataBytes = -1;
    info.initialBatches = 1;
    info.maxBatches = -1;
    info.properties = properties.list();
    // Readers keep a count of 0 and a null pointer, as only writers choose pools by encapsulation.
    if (kind == PRES_TYPEPLUGIN_ENDPOINT_WRITER) {
        info.encapsulationCount = 2;
        info.encapsulations = BOTH_ENCAPSULATIONS;
    }
    return info;
}

PRESTypePluginDefaultEndpointDataPools *poolsOf(PRESTypePluginEndpointData data) {
    return static_cast<PRESTypePluginDefaultEndpointData *>(data)->pools;
}

// Keeps the endpoints a test attaches and deletes them afterwards, so that tests can stop at a
// failed assertion without cleaning up. Endpoints attached before any call to participant() get a
// null participant.
class TypePluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters and the failure switch are globals and would otherwise carry over from the
        // test that ran before.
        g_tracksCreated = 0;
        g_tracksDestroyed = 0;
        g_failTrackCreation = false;
    }
    void TearDown() override {
        // Endpoints are deleted before the participant they were attached to. A test must have
        // given back its pooled samples, keys and buffers by then.
        for (PRESTypePluginEndpointData data : endpoints_) {
            PRESTypePluginDefaultEndpointData_delete(data);
        }
        PRESTypePluginDefaultParticipantData_delete(participant_);
        // Every sample and key a pool or the key-hash stream made is destroyed with its endpoint.
        EXPECT_EQ(g_tracksCreated, g_tracksDestroyed);
    }

    // Call it at most once per test, since only the participant stored last is deleted, and before
    // attaching endpoints that should belong to it. The info is a local, lent to the callback for
    // this one call.
    PRESTypePluginParticipantData participant(const Properties &properties = Properties()) {
        const PRESTypePluginParticipantInfo info = {properties.list(), nullptr, nullptr};
        participant_ = plugin_.onParticipantAttached(nullptr, &info, 1, nullptr, nullptr);
        return participant_;
    }

    PRESTypePluginEndpointData attach(const PRESTypePluginEndpointInfo &info) {
        PRESTypePluginEndpointData data = plugin_.onEndpointAttached(participant_, &info, 1, nullptr);
        // A failed attach is returned to the test but not recorded, so a null is not handed to the
        // delete loop.
        if (data != nullptr) {
            endpoints_.push_back(data);
        }
        return data;
    }

    // Attaching goes through whatever table is stored here at the time, so a test may replace it
    // between two calls to get endpoints with different keying.
    PRESTypePlugin plugin_ = Track_plugin(&TRACK_KEYED_BY_ID);
    PRESTypePluginParticipantData participant_ = nullptr;
    std::vector<PRESTypePluginEndpointData> endpoints_;
};

// ---- the table ----

TEST_F(TypePluginTest, WriterSerializesIntoItsBufferAndReaderReadsIntoAPooledSample) {
    PRESTypePlugin stored{};
    // The rest of the test calls through the copy, so a callback lost in copying would show up
    // here or further down.
    PRESTypePlugin_copy(&stored, &plugin_);
    EXPECT_EQ(0, memcmp(&stored, &plugin_, sizeof(stored)));
    EXPECT_STREQ(PRESTypePlugin_getTypeName(&stored), "Track");
    EXPECT_EQ(PRESTypePlugin_getTypeSupport(&stored), nullptr);
    EXPECT_EQ(stored.getKeyKind(), PRES_TYPEPLUGIN_USER_KEY);

    Properties none;
    participant();
    PRESTypePluginEndpointData writer = attach(endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, none));
    PRESTypePluginEndpointData reader = attach(endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);

    Track written = {42, "north"};
    PRESTypePluginSerializationBuffer buffer = {0, nullptr};
    // The writer's buffer is sized for the largest sample, 44 octets with the header, although
    // this one needs 18.
    ASSERT_TRUE(stored.getBuffer(writer, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_BE, &written));
    ASSERT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.length, (int32_t)stored.getSerializedSampleMaxSize(writer, 1, 0, 0));
    QAVCdrStream out{};
    QAVCdrStream_setBuffer(&out, buffer.pointer, buffer.length);
    QAVCdrStream_setByteOrder(&out, QAVCdr_HOST_BYTE_ORDER);
    ASSERT_TRUE(stored.serialize(writer, &written, &out, 1, QAVCdr_ENCAPSULATION_ID_CDR_BE, 1, nullptr));
    const int32_t length = QAVCdrStream_getCurrentPositionOffset(&out);
    EXPECT_EQ((uint32_t)length, stored.getSerializedSampleSize(writer, 1, 0, 0, &written));
    // Four octets of header with id 0 for big-endian, then 42, then the length 6, which counts the
    // NUL of "north", then the text: 18 octets. The expected order of octets does not depend on
    // the host.
    EXPECT_TRUE(CdrTest_octetsEqual({0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 6, 'n', 'o', 'r', 't', 'h', 0},
                                    buffer.pointer, (size_t)length));

    void *handle = nullptr;
    void *sample = stored.getSample(reader, &handle);
    ASSERT_NE(sample, nullptr);
    QAVCdrStream in{};
    // The reader's stream ends at the 18 octets written, not at the 44 of the buffer, so reading
    // past the sample would fail.
    QAVCdrStream_setBuffer(&in, buffer.pointer, length);
    QAVCdrStream_setByteOrder(&in, QAVCdr_HOST_BYTE_ORDER);
    void *auxiliary = nullptr;
    ASSERT_TRUE(stored.deserialize(reader, &sample, &auxiliary, &in, 1, 1, nullptr));
    EXPECT_EQ(static_cast<Track *>(sample)->id, 42);
    EXPECT_STREQ(static_cast<Track *>(sample)->name, "north");

    // The reader finds the instance from the serialized sample alone.
    MIGKeyHash fromSample{};
    MIGKeyHash fromSerialized{};
    ASSERT_TRUE(stored.instanceToKeyHash(reader, &fromSample, sample));
    // Deserializing left the stream at the end of the sample, and the key hash reads it again from
    // the header on.
    QAVCdrStream_resetPosition(&in);
    ASSERT_TRUE(stored.serializedSampleToKeyHash(reader, &in, &fromSerialized, 1, nullptr));
    EXPECT_EQ(0, memcmp(fromSample.value, fromSerialized.value, 16));

    // The buffer goes back last because the input stream reads from its memory up to the key-hash
    // check.
    stored.returnSample(reader, sample, handle);
    stored.returnBuffer(writer, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_BE);
}

// The whole name has to match apart from letter case: a plural "s" or a trailing blank makes it an
// ordinary type. A null name and a null plugin count as not built in.
TEST(TypePlugin, BuiltinTypeNamesIgnoreLetterCase) {
    const struct {
        const char *typeName;
        int builtin;
    } cases[] = {
        {"DDS::String", 1},
        {"dds::octets", 1},
        {"dds::keyedstring", 1},
        {"DDS::KEYEDOCTETS", 1},
        {"DDS::KeyedStrings", 0},
        {"DDS::String ", 0},
        {"Track", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases) {
        PRESTypePlugin plugin{};
        plugin.typeName = c.typeName;
        EXPECT_EQ(PRESTypePlugin_isBuiltinType(&plugin), c.builtin) << (c.typeName ? c.typeName : "NULL");
    }
    EXPECT_EQ(PRESTypePlugin_isBuiltinType(nullptr), 0);
}

// ---- properties ----

TEST(TypePluginProperties, TheFirstEntryWhoseNameIsAPrefixOfTheKeyGivesTheValue) {
    Properties properties({{"dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size_x", "1"},
                           {"dds.data_writer.history.memory_manager.fast_pool", "2"},
                           {POOL_BUFFER_MAX_SIZE, "3"}});
    const PRESPropertyList list = properties.list();
    EXPECT_STREQ(PRESTypePlugin_lookupProperty(&list, POOL_BUFFER_MAX_SIZE), "2");
    EXPECT_EQ(PRESTypePlugin_lookupProperty(&list, "dds.builtin_type.string.max_size"), nullptr);
    EXPECT_EQ(PRESTypePlugin_lookupProperty(nullptr, POOL_BUFFER_MAX_SIZE), nullptr);
}

// Names are accepted in any letter case and with or without the DDS_ prefix. Numbers must fit 16
// bits, so 65535 passes and 65536 does not, and nothing may follow the digits. The native token is
// expected to give 1, the little-endian id.
TEST(TypePluginProperties, EncapsulationTokens) {
    const struct {
        const char *token;
        int ok;
        uint16_t id;
    } cases[] = {
        {"DDS_ENCAPSULATION_ID_CDR_NATIVE", 1, 1},
        {"encapsulation_id_cdr_native", 1, 1},
        {"DDS_ENCAPSULATION_ID_CDR_BE", 1, 0},
        {"Encapsulation_Id_Cdr_Be", 1, 0},
        {"DDS_ENCAPSULATION_ID_CDR_LE", 1, 1},
        {"ENCAPSULATION_ID_CDR_LE", 1, 1},
        {"0", 1, 0},
        {"65535", 1, 65535},
        {"65536", 0, 0},
        {"-1", 0, 0},
        {"1x", 0, 0},
        {"", 0, 0},
        {"ENCAPSULATION_ID_CDR", 0, 0},
    };
    for (const auto &c : cases) {
        // A new capture for each token, so that a message logged for one case cannot satisfy the
        // check of the next.
        LogCapture capture(&QAVLog_g_maskPres);
        uint16_t id = 0xABCD;
        EXPECT_EQ(PRESTypePlugin_tokenToEncapsulationId(&id, c.token), c.ok) << c.token;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.token;
        } else {
            EXPECT_TRUE(
                capture.contains("PRESTypePlugin_tokenToEncapsulationId:!create invalid encapsulation id\n"))
                << c.token << capture.text();
        }
    }
}

// One property text and what it yields for two encapsulation ids. A plain number applies to both
// ids; a list of (id,value) pairs sets just the ids it names and leaves the others at -1, which is
// unlimited.
struct EncapsulationValueCase {
    const char *value;  // NULL: property absent
    int ok;
    int32_t expected[2];  // for the ids {0, 1}
    const char *logged;   // on failure
};

// Numbers follow the C prefixes, so 0x400 is 1024 and 010 is 8. In "(1,5) (0,6) (1,7)" the later
// pair for id 1 wins, giving {6, 7}, while a pair for id 7, which was not asked for, is read and
// ignored. Values below -1 and values beyond 32 bits are refused. Text that is neither number nor
// pair is reported as a bad encapsulation id.
TEST(TypePluginProperties, EncapsulationPropertyValues) {
    const char *const INVALID_VALUE =
        "PRESTypePlugin_getEncapsulationPropertyValueAsInt:!create invalid encapsulation property value\n";
    const char *const INVALID_ID = "PRESTypePlugin_tokenToEncapsulationId:!create invalid encapsulation id\n";
    const EncapsulationValueCase cases[] = {
        {nullptr, 1, {-1, -1}, nullptr},
        {"1024", 1, {1024, 1024}, nullptr},
        {" 0x400 ", 1, {1024, 1024}, nullptr},
        {"010", 1, {8, 8}, nullptr},
        {"-1", 1, {-1, -1}, nullptr},
        {"LENGTH_UNLIMITED", 1, {-1, -1}, nullptr},
        {"dds_length_unlimited", 1, {-1, -1}, nullptr},
        {"", 1, {-1, -1}, nullptr},
        {"(ENCAPSULATION_ID_CDR_BE,1024)", 1, {1024, -1}, nullptr},
        {"(0,100),(1,LENGTH_UNLIMITED)", 1, {100, -1}, nullptr},
        {"( DDS_ENCAPSULATION_ID_CDR_LE , 0x10 )", 1, {-1, 16}, nullptr},
        {"(1,5) (0,6) (1,7)", 1, {6, 7}, nullptr},
        {"(7,5)", 1, {-1, -1}, nullptr},
        {"-2", 0, {}, INVALID_VALUE},
        {"99999999999", 0, {}, INVALID_VALUE},
        {"(0)", 0, {}, INVALID_VALUE},
        {"(0,-5)", 0, {}, INVALID_VALUE},
        {"(0,abc)", 0, {}, INVALID_VALUE},
        {"(0,99999999999)", 0, {}, INVALID_VALUE},
        {"(CDR_XX,5)", 0, {}, INVALID_ID},
        {"(70000,1)", 0, {}, INVALID_ID},
        {"abc", 0, {}, INVALID_ID},
    };
    const uint16_t ids[2] = {0, 1};
    for (const auto &c : cases) {
        Properties properties;
        if (c.value != nullptr) {
            properties.add(POOL_BUFFER_MAX_SIZE, c.value);
        }
        const PRESPropertyList list = properties.list();
        LogCapture capture(&QAVLog_g_maskPres);
        // None of the expected values is 0, so an element that the call left alone would be
        // noticed. The -1 in found serves the same purpose, as the result has to be 0 or 1.
        int32_t values[2] = {0, 0};
        int found = -1;
        const char *label = c.value ? c.value : "(absent)";
        EXPECT_EQ(PRESTypePlugin_getEncapsulationPropertyValueAsInt(values, &found, POOL_BUFFER_MAX_SIZE,
                                                                    &list, 2, ids),
                  c.ok)
            << label;
        // Tells whether the property exists, not whether it could be read, so it is 1 for
        // malformed values too.
        EXPECT_EQ(found, c.value != nullptr) << label;
        if (c.ok) {
            EXPECT_EQ(values[0], c.expected[0]) << label;
            EXPECT_EQ(values[1], c.expected[1]) << label;
        } else {
            EXPECT_TRUE(capture.contains(c.logged)) << label << capture.text();
        }
    }
}

// The text holds 2000 pairs of 6 characters for an id nobody asks about, 12000 characters, before
// the one pair that counts. If the value were cut at some buffer size, the limit would not come
// out as 64.
TEST(TypePluginProperties, AValueOfAnyLengthIsRead) {
    std::string value;
    for (int i = 0; i < 2000; ++i) {
        value += "(7,1),";
    }
    value += "(ENCAPSULATION_ID_CDR_LE,64)";
    Properties properties({{DYNAMIC_MAX_BYTES, value}});
    const PRESPropertyList list = properties.list();
    const uint16_t ids[1] = {1};
    int32_t limit = 0;
    ASSERT_TRUE(
        PRESTypePlugin_getEncapsulationPropertyValueAsInt(&limit, nullptr, DYNAMIC_MAX_BYTES, &list, 1, ids));
    EXPECT_EQ(limit, 64);
}

// The result is the smaller limit of the two encapsulations plus 4 for the header:
// "(0,300),(1,200)" gives 200 + 4 = 204. Three values are not simply raised by 4: 0 stays 0,
// unlimited stays -1, and 2147483647 stays at the top of the range instead of wrapping. An
// unreadable value gives -1, the same as no limit, so the log line is what tells them apart.
TEST(TypePluginProperties, PoolBufferMaxSizeIsTheSmallerThresholdWithRoomForTheHeader) {
    const struct {
        const char *value;
        int32_t expected;
    } cases[] = {
        {nullptr, -1},
        {"1024", 1028},
        {"0", 0},
        {"LENGTH_UNLIMITED", -1},
        {"(0,100),(1,200)", 104},
        {"(0,300),(1,200)", 204},
        {"(1,200)", 204},
        // -1 is unlimited: the limited encapsulation decides whichever it is.
        {"(0,100)", 104},
        {"2147483647", INT32_MAX},
        {"(0,-3)", -1},
    };
    for (const auto &c : cases) {
        Properties properties;
        if (c.value != nullptr) {
            properties.add(POOL_BUFFER_MAX_SIZE, c.value);
        }
        const PRESPropertyList list = properties.list();
        LogCapture capture(&QAVLog_g_maskPres);
        EXPECT_EQ(PRESTypePlugin_getPoolBufferMaxSize(&list), c.expected) << (c.value ? c.value : "(absent)");
    }
    Properties malformed({{POOL_BUFFER_MAX_SIZE, "(0,"}});
    const PRESPropertyList list = malformed.list();
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(PRESTypePlugin_getPoolBufferMaxSize(&list), -1);
    EXPECT_TRUE(
        capture.contains("PRESTypePlugin_getPoolBufferMaxSize:error parsing property "
                         "'dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size'\n"))
        << capture.text();
}

// ---- participant data ----

TEST(TypePluginParticipantData, RecordsWhetherTheHistoryIsKeptInOdbc) {
    const struct {
        const char *historyPlugin;
        int32_t odbc;
    } cases[] = {{nullptr, 0},
                 {ODBC_HISTORY, 1},
                 {"dds.data_writer.history.memory_plugin", 0},
                 {"dds.data_writer.history.odbc_plugin.builtin ", 0}};
    for (const auto &c : cases) {
        Properties properties;
        if (c.historyPlugin != nullptr) {
            properties.add(HISTORY_PLUGIN, c.historyPlugin);
        }
        const PRESPropertyList list = properties.list();
        auto *data = static_cast<PRESTypePluginDefaultParticipantData *>(
            PRESTypePluginDefaultParticipantData_new(&list));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->odbcHistory, c.odbc);
        EXPECT_EQ(data->bufferPool, nullptr);
        EXPECT_EQ(data->reserved1, -2);
        EXPECT_EQ(data->reserved3, -2);
        PRESTypePluginDefaultParticipantData_delete(data);
    }
    PRESTypePluginDefaultParticipantData_delete(nullptr);
}

// Refuses each allocation and reallocation but still releases blocks.
const QAVOsapiHeapSystemAllocator FAILING_ALLOCATOR = {
    [](size_t) -> void * { return nullptr; },
    [](void *, size_t) -> void * { return nullptr; },
    [](void *block) { free(block); },
};

TEST(TypePluginParticipantData, OutOfMemoryIsLogged) {
    LogCapture capture(&QAVLog_g_maskPres);
    QAVOsapiHeap_setSystemAllocator(&FAILING_ALLOCATOR);
    PRESTypePluginParticipantData data = PRESTypePluginDefaultParticipantData_new(nullptr);
    // Restored straight after the one call under test, before the checks, so that a failed check
    // cannot leave the failing allocator in place.
    QAVOsapiHeap_setSystemAllocator(nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(
        capture.contains("PRESTypePluginDefaultParticipantData_new:no space on heap for structure of size " +
                         std::to_string(sizeof(PRESTypePluginDefaultParticipantData)) + " bytes\n"))
        << capture.text();
}

// ---- samples, keys and the key-hash stream ----

TEST_F(TypePluginTest, AReaderTakesSamplesFromItsPoolUpToTheMaximum) {
    Properties none;
    PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    info.initialSamples = 2;
    info.maxSamples = 3;
    PRESTypePluginEndpointData reader = attach(info);
    ASSERT_NE(reader, nullptr);
    // Two samples made with the pool, one for the key-hash stream.
    EXPECT_EQ(g_tracksCreated, 3);

    void *handles[4] = {};
    void *samples[4] = {};
    for (int i = 0; i < 3; ++i) {
        samples[i] = plugin_.getSample(reader, &handles[i]);
        ASSERT_NE(samples[i], nullptr) << i;
    }
    EXPECT_NE(samples[0], samples[1]);
    EXPECT_NE(samples[1], samples[2]);
    EXPECT_EQ(plugin_.getSample(reader, &handles[3]), nullptr);

    plugin_.returnSample(reader, samples[1], handles[1]);
    EXPECT_EQ(plugin_.getSample(reader, &handles[3]), samples[1]);
    EXPECT_EQ(handles[3], handles[1]);
    plugin_.returnSample(reader, samples[0], handles[0]);
    // samples[1] was taken a second time under handles[3], so that is the handle it goes back
    // with.
    plugin_.returnSample(reader, samples[1], handles[3]);
    plugin_.returnSample(reader, samples[2], handles[2]);
}

// A writer has no sample pool, nor does a reader whose maximum is 0; getSample then gives null
// instead of making a sample. createSample does not use the pool, and what it makes must go back
// through destroySample.
TEST_F(TypePluginTest, OnlyReadersWithALimitGetASamplePool) {
    Properties none;
    PRESTypePluginEndpointData writer = attach(endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, none));
    PRESTypePluginEndpointInfo unlimited = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    unlimited.maxSamples = 0;
    PRESTypePluginEndpointData reader = attach(unlimited);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    void *handle = nullptr;
    EXPECT_EQ(plugin_.getSample(writer, &handle), nullptr);
    EXPECT_EQ(plugin_.getSample(reader, &handle), nullptr);
    // Samples can still be made one at a time.
    void *sample = plugin_.createSample(writer);
    ASSERT_NE(sample, nullptr);
    plugin_.destroySample(writer, sample);
}

// Attaching leaves the key pool null, and the first getKey makes it with the one initial key. It
// then grows within the same pool to the maximum of 4, after which getKey gives null.
TEST_F(TypePluginTest, AReaderMakesItsKeyPoolOnTheFirstKey) {
    Properties none;
    PRESTypePluginEndpointData reader = attach(endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(poolsOf(reader)->keyPool, nullptr);
    const int createdBefore = g_tracksCreated;

    void *handles[5] = {};
    void *first = plugin_.getKey(reader, &handles[0]);
    ASSERT_NE(first, nullptr);
    REDAFastBufferPool *pool = poolsOf(reader)->keyPool;
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(g_tracksCreated, createdBefore + 1);  // initial keys: 1

    void *keys[5] = {first};
    for (int i = 1; i < 4; ++i) {
        keys[i] = plugin_.getKey(reader, &handles[i]);
        ASSERT_NE(keys[i], nullptr) << i;
        EXPECT_NE(keys[i], keys[i - 1]);
    }
    EXPECT_EQ(poolsOf(reader)->keyPool, pool);
    EXPECT_EQ(plugin_.getKey(reader, &handles[4]), nullptr);  // maximum keys: 4
    for (int i = 0; i < 4; ++i) {
        plugin_.returnKey(reader, keys[i], handles[i]);
    }
    // The keys went back in the order 0 to 3, and the one returned last is handed out first.
    EXPECT_EQ(plugin_.getKey(reader, &handles[4]), keys[3]);
    plugin_.returnKey(reader, keys[3], handles[4]);
}

// getKey gives null and leaves the pool pointer null in all three cases: a writer, a reader with
// key pooling switched off, and a reader whose key maximum is 0.
TEST_F(TypePluginTest, NoKeyPoolForWritersOrWhenDisabled) {
    Properties none;
    PRESTypePluginEndpointInfo disabled = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    disabled.keyPoolEnabled = 0;
    PRESTypePluginEndpointInfo noKeys = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    noKeys.maxKeys = 0;
    for (PRESTypePluginEndpointData data :
         {attach(endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, none)), attach(disabled), attach(noKeys)}) {
        ASSERT_NE(data, nullptr);
        void *handle = nullptr;
        EXPECT_EQ(plugin_.getKey(data, &handle), nullptr);
        EXPECT_EQ(poolsOf(data)->keyPool, nullptr);
    }
}

// Bad sample counts fail the attach, because the sample pool is made there. Bad key counts pass
// unnoticed until the first getKey, because the key pool is made only then.
TEST_F(TypePluginTest, PoolsThatCannotBeMadeFailTheAttachOrTheKey) {
    Properties none;
    PRESTypePluginEndpointInfo badSamples = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    badSamples.initialSamples = 0;
    PRESTypePluginEndpointInfo badKeys = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    badKeys.initialKeys = 5;  // above the maximum of 4
    LogCapture capture(&QAVLog_g_maskPres);
    EXPECT_EQ(attach(badSamples), nullptr);
    EXPECT_TRUE(capture.contains("PRESTypePluginDefaultEndpointData_newWithKeyPool:!create sample pool\n"))
        << capture.text();

    PRESTypePluginEndpointData reader = attach(badKeys);
    ASSERT_NE(reader, nullptr);
    void *handle = nullptr;
    EXPECT_EQ(plugin_.getKey(reader, &handle), nullptr);
    EXPECT_TRUE(capture.contains("PRESTypePluginDefaultEndpointData_getKey:!create key pool\n"))
        << capture.text();

    // A writer has no sample pool, so the first sample it needs is the scratch one for the key
    // hash. That is why the log line comes from createMD5Stream.
    g_failTrackCreation = true;
    EXPECT_EQ(attach(endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, none)), nullptr);
    EXPECT_TRUE(capture.contains("PRESTypePluginDefaultEndpointData_createMD5Stream:!create sample\n"))
        << capture.text();
}

// A pool is still made when its initial samples cannot be: the slots stay empty, getSample gives
// null while creation fails, and a later call makes the sample.
TEST_F(TypePluginTest, ASlotWhoseSampleCouldNotBeMadeTriesAgain) {
    Properties none;
    const PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    g_failTrackCreation = true;
    // Created directly instead of through attach, because Track_onEndpointAttached also makes the
    // scratch sample, and with creation failing that would fail the whole attach. Recorded by hand
    // so that TearDown deletes it.
    PRESTypePluginEndpointData reader = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        nullptr, &info, Track_create, Track_destroy, nullptr, nullptr);
    ASSERT_NE(reader, nullptr);
    endpoints_.push_back(reader);
    void *handle = nullptr;
    EXPECT_EQ(PRESTypePluginDefaultEndpointData_getSample(reader, &handle), nullptr);
    g_failTrackCreation = false;
    void *sample = PRESTypePluginDefaultEndpointData_getSample(reader, &handle);
    ASSERT_NE(sample, nullptr);
    PRESTypePluginDefaultEndpointData_returnSample(reader, sample, handle);
}

// The with-parameter creators get their own parameters and the address of the object.
struct ParamCounters {
    int created = 0;
    int destroyed = 0;
};

// Hands the object back through its address and reports success in the result. The id of 7 lets a
// test recognise a sample that came from here. The global counters are left alone.
int Track_createWithParams(void **object, void *parameter) {
    ++static_cast<ParamCounters *>(parameter)->created;
    *object = new Track{7, "param"};
    return 1;
}

void Track_destroyWithParams(void **object, void *parameter) {
    ++static_cast<ParamCounters *>(parameter)->destroyed;
    delete static_cast<Track *>(*object);
    *object = nullptr;
}

TEST(TypePluginEndpointData, WithParamsCreatorsServeSamplesKeysAndTheKeyHashSample) {
    Properties none;
    const PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    ParamCounters samples;
    ParamCounters keys;
    PRESTypePluginEndpointData data = PRESTypePluginDefaultEndpointData_newWithParams(
        nullptr, &info, Track_createWithParams, &samples, Track_destroyWithParams, &samples,
        Track_createWithParams, &keys, Track_destroyWithParams, &keys);
    ASSERT_NE(data, nullptr);
    // The key-hash sample is made by the sample creator, not the key creator, which is why
    // samples.created ends at 3 and keys.created at 1.
    ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createMD5Stream(data, 4));
    EXPECT_EQ(samples.created, 3);  // two pooled, one key-hash sample

    void *handle = nullptr;
    void *sample = PRESTypePluginDefaultEndpointData_getSample(data, &handle);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(static_cast<Track *>(sample)->id, 7);
    PRESTypePluginDefaultEndpointData_returnSample(data, sample, handle);
    void *keyHandle = nullptr;
    void *key = PRESTypePluginDefaultEndpointData_getKey(data, &keyHandle);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(keys.created, 1);
    PRESTypePluginDefaultEndpointData_returnKey(data, key, keyHandle);

    // Deletes explicitly, because the destroyed counts can be checked only once the pools and the
    // scratch sample are gone.
    PRESTypePluginDefaultEndpointData_delete(data);
    EXPECT_EQ(samples.destroyed, 3);
    EXPECT_EQ(keys.destroyed, 1);
}

// The maximum key size decides, not the size of the key at hand: 4 is copied and padded with
// zeros, 40 is digested although this key takes only 11 octets.
TEST_F(TypePluginTest, KeysUpToSixteenOctetsAreCopiedLongerOnesDigested) {
    Properties none;
    const PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, none);
    PRESTypePluginEndpointData byId = attach(info);
    // From here on plugin_ is the second table, yet hashing with byId still uses the id alone,
    // because the callbacks read the keying from the endpoint and not from the table.
    plugin_ = Track_plugin(&TRACK_KEYED_BY_ID_AND_NAME);
    PRESTypePluginEndpointData byIdAndName = attach(info);
    ASSERT_NE(byId, nullptr);
    ASSERT_NE(byIdAndName, nullptr);

    // The scratch stream: big-endian over exactly the key's maximum size.
    const QAVCdrStream &small = Track_data(byId)->md5Stream;
    EXPECT_EQ(Track_data(byId)->keyMaxSize, 4);
    EXPECT_EQ(small.bufferLength, 4);
    EXPECT_EQ(small.byteOrder, QAVCdr_BIG_ENDIAN);
    // The stream is big-endian on every host, so swapping is needed exactly when the host is not.
    // That makes the key hash of an instance the same on any machine.
    EXPECT_EQ(small.needByteSwap, QAVCdr_HOST_BYTE_ORDER == QAVCdr_BIG_ENDIAN ? 0 : 1);
    EXPECT_EQ(small.encapsulationId, QAVCdr_ENCAPSULATION_ID_CDR_BE);
    EXPECT_NE(Track_data(byId)->keyHashSample, nullptr);
    EXPECT_EQ(Track_data(byIdAndName)->md5Stream.bufferLength, 40);

    const Track track = {0x01020304, "ab"};
    MIGKeyHash keyHash{};
    ASSERT_TRUE(plugin_.instanceToKeyHash(byId, &keyHash, &track));
    EXPECT_TRUE(CdrTest_octetsEqual({1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, keyHash.value, 16));

    ASSERT_TRUE(plugin_.instanceToKeyHash(byIdAndName, &keyHash, &track));
    // The id, the length 3 counting the NUL, and "ab" with its NUL: 11 octets. The digest covers
    // these octets and not the rest of the 40-octet buffer.
    const uint8_t serializedKey[] = {1, 2, 3, 4, 0, 0, 0, 3, 'a', 'b', 0};
    unsigned char digest[16];
    QAVCdrMd5_compute(serializedKey, sizeof(serializedKey), digest);
    EXPECT_EQ(0, memcmp(keyHash.value, digest, 16));
}

// A key size of 0 means there is nothing to hash: the call succeeds without a buffer or a scratch
// sample. As a writer has no sample pool either, no sample at all is made.
TEST_F(TypePluginTest, AnUnkeyedTypeHasNoKeyHashStream) {
    Properties none;
    const PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, none);
    PRESTypePluginEndpointData data = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        nullptr, &info, Track_create, Track_destroy, nullptr, nullptr);
    ASSERT_NE(data, nullptr);
    endpoints_.push_back(data);
    ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createMD5Stream(data, 0));
    EXPECT_EQ(Track_data(data)->md5Stream.buffer, nullptr);
    EXPECT_EQ(Track_data(data)->keyHashSample, nullptr);
    EXPECT_EQ(g_tracksCreated, 0);
}

// ---- writer buffer pools ----

uint32_t fixedMaxSize(PRESTypePluginEndpointData parameter, int, uint16_t, uint32_t) {
    // The parameter is the address of a number here, not endpoint data. Whoever passes this
    // function must also pass such an address and keep it valid.
    return *static_cast<const uint32_t *>(parameter);
}

// The size a test asks for: the buffer's length when the caller gives no sample.
uint32_t sizeFromSample(PRESTypePluginEndpointData, int, uint16_t, uint32_t, const void *sample) {
    // Reads the sample as a plain number, so callers pass the address of the size they want. It
    // must not be called with a null sample.
    return *static_cast<const uint32_t *>(sample);
}

// Batches of at most 4 samples with no limit on octets, starting with 1 batch and allowing 3. The
// pools come out with a maximum of 4, one more than maxBatches.
void withBatches(PRESTypePluginEndpointInfo *info) {
    info->batchingEnabled = 1;
    info->batchMaxSamples = 4;
    info->batchMaxDataBytes = -1;
    info->initialBatches = 1;
    info->maxBatches = 3;
}

// One writer configuration and the pools it should lead to. A pool buffer is the sample size plus
// 4 for the marker word in front of it: 44 gives 48, and a threshold of 20 gives 24. A batch drops
// the per-sample header, so 4 samples make 4 * (44 - 4) = 160; header and marker bring the buffer
// to 168.
struct WriterPoolCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> properties;
    // What the pools of {big-endian, little-endian} became (see describeWriterPools), or
    // "failed: " and the line createWriterPool logged.
    const char *expected;
    // Changes the info after the defaults are in place and before the endpoint data is made; null
    // leaves the defaults.
    void (*adjust)(PRESTypePluginEndpointInfo *info) = nullptr;
    uint32_t maxSize = 44;  // Track's largest sample with its encapsulation header
    // False passes no size function, which is accepted only while the thresholds are unlimited:
    // with a limit, the writer has to know each sample's size to choose between the pool and the
    // heap.
    bool sizeFunction = true;
};

// Thresholds, pool buffer sizes ("-" for no pool), batch buffer sizes, dynamic limits, and
// the growth {initial, maximal} of the pools.
std::string describeWriterPools(const PRESTypePluginDefaultEndpointDataPools *pools) {
    // Values are listed big-endian first. The growth is overwritten by each pool, so the text
    // shows that of the last one and stays at "-" when there is none.
    std::string thresholds, sizes, batches, limits, growth = " -";
    for (int32_t i = 0; i < pools->encapsulationCount; ++i) {
        thresholds += " " + std::to_string(pools->poolThresholds[i]);
        batches += " " + std::to_string(pools->batchBufferSizes[i]);
        limits += " " + std::to_string(pools->dynamicMemoryLimits[i]);
        const REDAFastBufferPool *pool = pools->writerPools[i];
        sizes += pool == nullptr ? " -" : " " + std::to_string(REDAFastBufferPool_getBufferSize(pool));
        if (pool != nullptr) {
            EXPECT_EQ(pool->property.multiThreadedAccess, 0);
            growth = " " + std::to_string(pool->property.growth.initial) + " " +
                     std::to_string(pool->property.growth.maximal);
        }
    }
    return "thresholds" + thresholds + "; pools" + sizes + "; batches" + batches + "; limits" + limits +
           "; growth" + growth;
}

// The writer starts with 2 buffers and holds at most 10, for both encapsulations.
const WriterPoolCase WRITER_POOL_CASES[] = {
    {"defaults", {}, "thresholds -1 -1; pools 48 48; batches 0 0; limits -1 -1; growth 2 10"},
    {"threshold 1024 for every encapsulation",
     {{POOL_BUFFER_MAX_SIZE, "1024"}},
     "thresholds 1028 1028; pools 48 48; batches 0 0; limits -1 -1; growth 2 10"},
    {"threshold 0: every buffer allocated",
     {{POOL_BUFFER_MAX_SIZE, "0"}},
     "thresholds 0 0; pools - -; batches 0 0; limits -1 -1; growth -"},
    {"unlimited threshold",
     {{POOL_BUFFER_MAX_SIZE, "LENGTH_UNLIMITED"}},
     "thresholds -1 -1; pools 48 48; batches 0 0; limits -1 -1; growth 2 10"},
    {"list naming big-endian only",
     {{POOL_BUFFER_MAX_SIZE, "(ENCAPSULATION_ID_CDR_BE,16)"}},
     "thresholds 20 -1; pools 24 48; batches 0 0; limits -1 -1; growth 2 10"},
    {"threshold near the top does not wrap",
     {{POOL_BUFFER_MAX_SIZE, "2147483647"}},
     "thresholds 2147483647 2147483647; pools 48 48; batches 0 0; limits -1 -1; growth 2 10"},
    {"a threshold lowers a huge maximum",
     {{POOL_BUFFER_MAX_SIZE, "1024"}},
     "thresholds 1028 1028; pools 1032 1032; batches 0 0; limits -1 -1; growth 2 10",
     nullptr,
     0x7FFFFFF0},
    {"sample beyond 32 bits", {}, "failed: !create writer buffer pool", nullptr, 0xFFFFFFF0},
    {"unlimited threshold needs no size function",
     {},
     "thresholds -1 -1; pools 48 48; batches 0 0; limits -1 -1; growth 2 10",
     nullptr,
     44,
     false},
    {"threshold without size function",
     {{POOL_BUFFER_MAX_SIZE, "1024"}},
     "failed: !create writer buffer pool (getSerializedSampleSizeFnc not provided but bufferPoolThreshold != "
     "UNLIMITED)",
     nullptr,
     44,
     false},
    {"malformed threshold",
     {{POOL_BUFFER_MAX_SIZE, "(0,-7)"}},
     "failed: error parsing property "
     "'dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size'"},
    {"a maximum of 0 samples is unlimited",
     {},
     "thresholds -1 -1; pools 48 48; batches 0 0; limits -1 -1; growth 2 -1",
     [](PRESTypePluginEndpointInfo *info) { info->maxSamples = 0; }},
    {"buffer counts from properties",
     {{POOL_INITIAL_BUFFERS, "5"}, {POOL_MAX_BUFFERS, "7"}},
     "thresholds -1 -1; pools 48 48; batches 0 0; limits -1 -1; growth 5 7"},
    {"unlimited maximum buffers",
     {{POOL_MAX_BUFFERS, "-1"}},
     "thresholds -1 -1; pools 48 48; batches 0 0; limits -1 -1; growth 2 -1"},
    {"no initial buffers",
     {{POOL_INITIAL_BUFFERS, "0"}},
     "failed: inconsistent value: dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers"},
    {"no initial samples",
     {},
     "failed: inconsistent value: dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers",
     [](PRESTypePluginEndpointInfo *info) { info->initialSamples = 0; }},
    {"initial buffers not a number",
     {{POOL_INITIAL_BUFFERS, "abc"}},
     "failed: error parsing property "
     "'dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers'"},
    {"maximum buffers beyond 32 bits",
     {{POOL_MAX_BUFFERS, "99999999999"}},
     "failed: error parsing property 'dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers'"},
    {"more initial buffers than memory",
     {{POOL_INITIAL_BUFFERS, "2000000000"}, {POOL_MAX_BUFFERS, "-1"}},
     "failed: !create writer buffer pool"},
    {"maximum buffers below the initial",
     {{POOL_MAX_BUFFERS, "1"}},
     "failed: invalid inconsistent writer fast buffer memory limit (cannot be smaller than initial_sample)"},
    {"negative maximum samples",
     {},
     "failed: inconsistent value: dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers",
     [](PRESTypePluginEndpointInfo *info) { info->maxSamples = -5; }},
    {"maximum samples below the initial",
     {},
     "failed: inconsistent values: dds.data_writer.history.memory_manager.fast_pool.pool_initial_buffers and "
     "dds.data_writer.history.memory_manager.fast_pool.pool_max_buffers",
     [](PRESTypePluginEndpointInfo *info) { info->initialSamples = 5, info->maxSamples = 3; }},
    {"dynamic limit for little-endian only",
     {{DYNAMIC_MAX_BYTES, "(1,1000)"}},
     "thresholds -1 -1; pools 48 48; batches 0 0; limits -1 1000; growth 2 10"},
    {"dynamic limit equal to the largest sample",
     {{DYNAMIC_MAX_BYTES, "44"}},
     "thresholds -1 -1; pools 48 48; batches 0 0; limits 44 44; growth 2 10"},
    {"dynamic limit below the largest sample",
     {{DYNAMIC_MAX_BYTES, "40"}},
     "failed: invalid inconsistent writer dynamic buffer memory limit (cannot be smaller than "
     "serializesSampleMaxSize)"},
    {"malformed dynamic limit",
     {{DYNAMIC_MAX_BYTES, "(1,"}},
     "failed: error parsing property "
     "'dds.data_writer.history.memory_manager.fast_pool.dynamic_memory_max_bytes'"},
    {"batches of 4 samples, one more batch than the maximum",
     {},
     "thresholds -1 -1; pools 168 168; batches 160 160; limits -1 -1; growth 1 4",
     withBatches},
    {"batched samples cut to the threshold",
     {{POOL_BUFFER_MAX_SIZE, "16"}},
     "thresholds 20 20; pools 72 72; batches 64 64; limits -1 -1; growth 1 4",
     withBatches},
    {"batch byte limit below a sample, not enforced",
     {},
     "thresholds -1 -1; pools 48 48; batches 40 40; limits -1 -1; growth 1 4",
     [](PRESTypePluginEndpointInfo *info) { withBatches(info), info->batchMaxDataBytes = 30; }},
    {"batch byte limit below a sample, enforced",
     {},
     "thresholds -1 -1; pools 40 40; batches 30 30; limits -1 -1; growth 1 4",
     [](PRESTypePluginEndpointInfo *info) {
         // When the limit is enforced, the batch stays at 30 octets although a sample takes 40: 30
         // + 4 + 4 = 38, rounded up to 40. When it is not, the batch is raised to one sample, 40,
         // and the buffer to 48.
         withBatches(info), info->batchMaxDataBytes = 30, info->batchEnforceMaxDataBytes = 1;
     }},
    {"batch byte limit",
     {},
     "thresholds -1 -1; pools 108 108; batches 100 100; limits -1 -1; growth 1 4",
     [](PRESTypePluginEndpointInfo *info) { withBatches(info), info->batchMaxDataBytes = 100; }},
    {"the most batches does not wrap",
     {},
     "thresholds -1 -1; pools 168 168; batches 160 160; limits -1 -1; growth 1 2147483647",
     [](PRESTypePluginEndpointInfo *info) { withBatches(info), info->maxBatches = INT32_MAX; }},
    {"batch of no bytes",
     {},
     "failed: !create writer buffer pool (inconsistent batch dimension values)",
     [](PRESTypePluginEndpointInfo *info) { withBatches(info), info->batchMaxDataBytes = 0; }},
    {"batch bounded by neither samples nor bytes",
     {},
     "failed: !create writer buffer pool (inconsistent batch dimension values)",
     [](PRESTypePluginEndpointInfo *info) { withBatches(info), info->batchMaxSamples = -1; }},
    {"batch beyond 32 bits",
     {},
     "failed: !create writer buffer pool (inconsistent batch dimension values)",
     [](PRESTypePluginEndpointInfo *info) { withBatches(info), info->batchMaxSamples = 100000000; }},
};

// Each case gets its own endpoint data and no participant, and is reduced to one line of text, so
// a mismatch shows every figure at once.
TEST(TypePluginWriterPools, PropertiesSizeThePoolsOfEveryEncapsulation) {
    const std::string method = "PRESTypePluginDefaultEndpointData_createWriterPool:";
    for (const WriterPoolCase &c : WRITER_POOL_CASES) {
        Properties properties;
        for (const auto &property : c.properties) {
            properties.add(property.first, property.second);
        }
        PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, properties);
        if (c.adjust != nullptr) {
            c.adjust(&info);
        }
        LogCapture capture(&QAVLog_g_maskPres);
        PRESTypePluginEndpointData data = PRESTypePluginDefaultEndpointData_newWithKeyPool(
            nullptr, &info, Track_create, Track_destroy, nullptr, nullptr);
        // Succeeds even for the bad configurations: the checks on buffers and batches belong to
        // createWriterPool, which runs next.
        ASSERT_NE(data, nullptr) << c.name;
        uint32_t maxSize = c.maxSize;
        std::string outcome;
        if (PRESTypePluginDefaultEndpointData_createWriterPool(
                data, &info, fixedMaxSize, &maxSize, c.sizeFunction ? sizeFromSample : nullptr, nullptr)) {
            ASSERT_EQ(poolsOf(data)->encapsulationCount, 2) << c.name;
            outcome = describeWriterPools(poolsOf(data));
        } else {
            outcome = "failed:";
            for (const std::string &line : capture.lines()) {
                // Keeps only what createWriterPool logged itself; lines from the property parser
                // it calls are dropped. All kept lines are joined, so an extra message would fail
                // the case. The last character, the newline, is cut off.
                if (line.rfind(method, 0) == 0) {
                    outcome += " " + line.substr(method.size(), line.size() - method.size() - 1);
                }
            }
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
        // Runs after failures as well, so endpoint data must be deletable when its pools were only
        // partly made.
        PRESTypePluginDefaultEndpointData_delete(data);
    }
}

// With no encapsulations listed, the writer gets a single little-endian pool. A buffer for an
// encapsulation the writer does not have is refused with a false result, unlike an exhausted pool,
// which succeeds with an empty buffer.
TEST(TypePluginWriterPools, AWriterWithoutEncapsulationsUsesLittleEndian) {
    Properties none;
    PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, none);
    info.encapsulationCount = 0;
    info.encapsulations = nullptr;
    PRESTypePluginEndpointData data = PRESTypePluginDefaultEndpointData_newWithKeyPool(
        nullptr, &info, Track_create, Track_destroy, nullptr, nullptr);
    ASSERT_NE(data, nullptr);
    uint32_t maxSize = 44;
    ASSERT_TRUE(PRESTypePluginDefaultEndpointData_createWriterPool(data, &info, fixedMaxSize, &maxSize,
                                                                   nullptr, nullptr));
    ASSERT_EQ(poolsOf(data)->encapsulationCount, 1);
    EXPECT_EQ(poolsOf(data)->encapsulationIds[0], QAVCdr_ENCAPSULATION_ID_CDR_LE);
    PRESTypePluginSerializationBuffer buffer = {0, nullptr};
    EXPECT_FALSE(
        PRESTypePluginDefaultEndpointData_getBuffer(data, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_BE, nullptr));
    ASSERT_TRUE(
        PRESTypePluginDefaultEndpointData_getBuffer(data, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE, nullptr));
    EXPECT_EQ(buffer.length, 44);
    PRESTypePluginDefaultEndpointData_returnBuffer(data, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE);
    PRESTypePluginDefaultEndpointData_delete(data);
}

// The endpoint's own history plugin takes precedence over the participant's, so naming another
// plugin at the endpoint brings the pools back. With ODBC in force createWriterPool still
// succeeds, but sets up no encapsulations.
TEST(TypePluginWriterPools, AnOdbcHistoryKeepsItsOwnBuffers) {
    const struct {
        const char *participantPlugin;
        const char *endpointPlugin;
        bool pools;
    } cases[] = {
        {ODBC_HISTORY, nullptr, false},
        {nullptr, ODBC_HISTORY, false},
        {ODBC_HISTORY, "dds.data_writer.history.memory_plugin", true},
        {nullptr, nullptr, true},
    };
    for (const auto &c : cases) {
        Properties participantProperties;
        Properties endpointProperties;
        if (c.participantPlugin != nullptr) {
            participantProperties.add(HISTORY_PLUGIN, c.participantPlugin);
        }
        if (c.endpointPlugin != nullptr) {
            endpointProperties.add(HISTORY_PLUGIN, c.endpointPlugin);
        }
        const PRESPropertyList participantList = participantProperties.list();
        PRESTypePluginParticipantData participant =
            PRESTypePluginDefaultParticipantData_new(&participantList);
        const PRESTypePluginEndpointInfo info =
            endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, endpointProperties);
        PRESTypePluginEndpointData data = PRESTypePluginDefaultEndpointData_newWithKeyPool(
            participant, &info, Track_create, Track_destroy, nullptr, nullptr);
        ASSERT_NE(data, nullptr);
        uint32_t maxSize = 44;
        EXPECT_TRUE(PRESTypePluginDefaultEndpointData_createWriterPool(data, &info, fixedMaxSize, &maxSize,
                                                                       nullptr, nullptr));
        EXPECT_EQ(poolsOf(data)->encapsulationCount, c.pools ? 2 : 0);
        PRESTypePluginDefaultEndpointData_delete(data);
        PRESTypePluginDefaultParticipantData_delete(participant);
    }
}

// A writer endpoint of a type whose largest sample takes maxSize octets, pools sized by the properties.
class WriterBuffers : public ::testing::Test {
protected:
    // Call it once per test. data_ is stored before the pools are made, so TearDown deletes it
    // even when createWriterPool fails and this returns false.
    bool open(std::initializer_list<std::pair<std::string, std::string>> entries, uint32_t largest = 44,
              void (*adjust)(PRESTypePluginEndpointInfo *) = nullptr) {
        for (const auto &entry : entries) {
            properties_.add(entry.first, entry.second);
        }
        maxSize_ = largest;
        info_ = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, properties_);
        if (adjust != nullptr) {
            adjust(&info_);
        }
        data_ = PRESTypePluginDefaultEndpointData_newWithKeyPool(nullptr, &info_, Track_create, Track_destroy,
                                                                 nullptr, nullptr);
        return data_ != nullptr && PRESTypePluginDefaultEndpointData_createWriterPool(
                                       data_, &info_, fixedMaxSize, &maxSize_, sizeFromSample, nullptr);
    }
    void TearDown() override { PRESTypePluginDefaultEndpointData_delete(data_); }

    // A buffer for a sample that serializes to size octets.
    PRESTypePluginSerializationBuffer get(uint32_t size,
                                          uint16_t encapsulation = QAVCdr_ENCAPSULATION_ID_CDR_LE) {
        // The -1 makes it visible that the call wrote a length. Success is expected even when no
        // buffer is to be had: the caller must check for a null pointer, not the result.
        PRESTypePluginSerializationBuffer buffer = {-1, nullptr};
        EXPECT_TRUE(PRESTypePluginDefaultEndpointData_getBuffer(data_, &buffer, encapsulation, &size));
        return buffer;
    }
    // Takes the buffer by value, so the test's own copy keeps its pointer and can still be
    // compared after the return.
    void put(PRESTypePluginSerializationBuffer buffer,
             uint16_t encapsulation = QAVCdr_ENCAPSULATION_ID_CDR_LE) {
        PRESTypePluginDefaultEndpointData_returnBuffer(data_, &buffer, encapsulation);
    }
    // A pool buffer is marked -1 in the word before it; an allocated one holds its block size there.
    static bool fromPool(const PRESTypePluginSerializationBuffer &buffer) {
        int32_t marker = 0;
        // Copied out rather than read through a cast pointer, as the word lies in a character
        // buffer. The buffer must not be empty, since the word is found from its pointer.
        memcpy(&marker, buffer.pointer - 4, sizeof(marker));
        return marker == -1;
    }

    // Held as members because the info points into the properties and the pools are given the
    // address of maxSize_; locals of open() would be gone by the time buffers are fetched.
    Properties properties_;
    PRESTypePluginEndpointInfo info_{};
    uint32_t maxSize_ = 0;
    PRESTypePluginEndpointData data_ = nullptr;
};

// A sample of exactly the threshold, 16 + 4 = 20, still comes from the pool. One of 33 is above it
// and gets its own block, with the length rounded up to 36.
TEST_F(WriterBuffers, ASampleAboveTheThresholdGetsABlockRoundedToFourOctets) {
    ASSERT_TRUE(open({{POOL_BUFFER_MAX_SIZE, "16"}}));  // threshold 20
    const PRESTypePluginSerializationBuffer small = get(20);
    ASSERT_NE(small.pointer, nullptr);
    EXPECT_EQ(small.length, 20);
    EXPECT_TRUE(fromPool(small));
    const PRESTypePluginSerializationBuffer large = get(33);
    ASSERT_NE(large.pointer, nullptr);
    EXPECT_EQ(large.length, 36);
    EXPECT_FALSE(fromPool(large));
    memset(large.pointer, 0xAB, (size_t)large.length);  // the whole length is writable
    put(small);
    put(large);
}

// The threshold of 0 sends every request to the heap, where the limit of 1000 applies. A request
// for 600 counts as 604 with the word in front of it, so a second would make 1208 and yields an
// empty buffer instead. Returning the first makes room again.
TEST_F(WriterBuffers, TheDynamicLimitEmptiesBuffersUntilOneIsReturned) {
    ASSERT_TRUE(open({{POOL_BUFFER_MAX_SIZE, "0"}, {DYNAMIC_MAX_BYTES, "1000"}}, 800));
    const PRESTypePluginSerializationBuffer first = get(600);
    ASSERT_NE(first.pointer, nullptr);
    EXPECT_EQ(first.length, 600);
    const PRESTypePluginSerializationBuffer second = get(600);
    EXPECT_EQ(second.pointer, nullptr);
    EXPECT_EQ(second.length, 0);
    put(second);  // an empty buffer is nothing to give back
    // The limit is per encapsulation.
    const PRESTypePluginSerializationBuffer other = get(600, QAVCdr_ENCAPSULATION_ID_CDR_BE);
    ASSERT_NE(other.pointer, nullptr);
    put(first);
    const PRESTypePluginSerializationBuffer third = get(600);
    ASSERT_NE(third.pointer, nullptr);
    // Index 1 is little-endian, the default encapsulation of get(). After the first block went
    // back only the third is counted.
    EXPECT_EQ(poolsOf(data_)->dynamicBytesInUse[1], 604);
    put(third);
    put(other, QAVCdr_ENCAPSULATION_ID_CDR_BE);
    EXPECT_EQ(poolsOf(data_)->dynamicBytesInUse[0], 0);
    EXPECT_EQ(poolsOf(data_)->dynamicBytesInUse[1], 0);
}

// With a maximum of one buffer the second request succeeds with a null pointer and length 0. A
// pool buffer reports its full 44 octets even though only 10 were needed.
TEST_F(WriterBuffers, AnExhaustedPoolGivesAnEmptyBufferAndSucceeds) {
    ASSERT_TRUE(open({{POOL_INITIAL_BUFFERS, "1"}, {POOL_MAX_BUFFERS, "1"}}));
    const PRESTypePluginSerializationBuffer first = get(10);
    ASSERT_NE(first.pointer, nullptr);
    EXPECT_EQ(first.length, 44);
    const PRESTypePluginSerializationBuffer second = get(10);
    EXPECT_EQ(second.pointer, nullptr);
    EXPECT_EQ(second.length, 0);
    put(first);
    const PRESTypePluginSerializationBuffer again = get(10);
    EXPECT_EQ(again.pointer, first.pointer);
    put(again);
}

// With a null sample the size function is not consulted and the length field is an input: 50 is
// above the threshold of 20, so a block rounded to 52 is allocated. A negative length is refused.
TEST_F(WriterBuffers, WithoutASampleTheGivenLengthIsTheNeed) {
    ASSERT_TRUE(open({{POOL_BUFFER_MAX_SIZE, "16"}}));
    PRESTypePluginSerializationBuffer buffer = {50, nullptr};
    ASSERT_TRUE(
        PRESTypePluginDefaultEndpointData_getBuffer(data_, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE, nullptr));
    EXPECT_EQ(buffer.length, 52);
    put(buffer);
    buffer = {-5, nullptr};
    EXPECT_FALSE(
        PRESTypePluginDefaultEndpointData_getBuffer(data_, &buffer, QAVCdr_ENCAPSULATION_ID_CDR_LE, nullptr));
}

// A need of 1000 is far above the threshold of 20, yet the buffer comes from the pool: for batches
// the size of a single sample does not decide. Each sample counts as 20 - 4 = 16, so 4 of them
// take 64 octets, and the header makes 68.
TEST_F(WriterBuffers, BatchesAlwaysComeFromThePool) {
    ASSERT_TRUE(open({{POOL_BUFFER_MAX_SIZE, "16"}}, 44, withBatches));
    const PRESTypePluginSerializationBuffer batch = get(1000);
    ASSERT_NE(batch.pointer, nullptr);
    EXPECT_EQ(batch.length, 68);  // 64-octet batch plus 4
    EXPECT_TRUE(fromPool(batch));
    put(batch);
}

// Any allocation of an attach may fail: the attach then fails and leaves nothing behind
// (the sanitizer's leak check sees the rest).
int g_allocationsLeft = 0;

// Grants the remaining number of allocations and then refuses. The counter goes on below zero, so
// every request after the first refusal is refused too, until a test sets it again.
void *countdownAllocate(size_t size) {
    return g_allocationsLeft-- > 0 ? calloc(1, size) : nullptr;
}

void *countdownReallocate(void *block, size_t size) {
    return g_allocationsLeft-- > 0 ? realloc(block, size) : nullptr;
}

// Repeats the attach with 0, 1, 2 and more allocations allowed, so that each allocation in turn is
// the one that fails, until an attach succeeds. The sample counters checked in TearDown show
// whether a failed attempt lost a sample.
TEST_F(TypePluginTest, AnAttachThatRunsOutOfMemoryLeavesNothingBehind) {
    // Limits big-endian only, so the run passes through both a pool with a threshold and an
    // unlimited one.
    Properties properties({{POOL_BUFFER_MAX_SIZE, "(0,16)"}});
    const PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_WRITER, properties);
    const QAVOsapiHeapSystemAllocator countdown = {countdownAllocate, countdownReallocate, free};
    LogCapture capture(&QAVLog_g_maskPres);
    int failures = 0;
    for (int allowed = 0; allowed < 200; ++allowed) {
        g_allocationsLeft = allowed;
        QAVOsapiHeap_setSystemAllocator(&countdown);
        PRESTypePluginEndpointData data = plugin_.onEndpointAttached(nullptr, &info, 1, nullptr);
        // Put back after every attempt, so that deleting the data and checking the log run with
        // the normal allocator.
        QAVOsapiHeap_setSystemAllocator(nullptr);
        if (data != nullptr) {
            PRESTypePluginDefaultEndpointData_delete(data);
            break;
        }
        ++failures;
    }
    // Each failure stands for one allocation the attach needs, so this makes sure the loop really
    // went through many failure points and did not succeed at once.
    EXPECT_GT(failures, 10);
    EXPECT_TRUE(capture.contains(
        "PRESTypePluginDefaultEndpointData_newWithKeyPool:no space on heap for structure of size " +
        std::to_string(sizeof(PRESTypePluginDefaultEndpointData)) + " bytes\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains(
        "PRESTypePluginDefaultEndpointData_createWriterPool:!allocate encapsulations array\n"))
        << capture.text();
    EXPECT_TRUE(
        capture.contains("PRESTypePluginDefaultEndpointData_createWriterPool:!create writer buffer pool\n"))
        << capture.text();
}

// ---- built-in type sizes ----

struct BuiltinCase {
    const char *name;
    int32_t typeIndex;
    std::vector<std::pair<std::string, std::string>> properties;
    // "sizes" and the four sizes the function gave, or "failed: " and the line it logged.
    const char *expected;
};

// Runs one case of either initializer, which logs under methodName.
template <typename Initialize>
std::string runBuiltinCase(const BuiltinCase &c, const std::string &methodName, Initialize initialize) {
    Properties properties;
    for (const auto &property : c.properties) {
        properties.add(property.first, property.second);
    }
    LogCapture capture(&QAVLog_g_maskPres);
    int32_t sizes[4] = {0, 0, 0, 0};
    if (initialize(properties, sizes)) {
        return "sizes " + std::to_string(sizes[0]) + " " + std::to_string(sizes[1]) + " " +
               std::to_string(sizes[2]) + " " + std::to_string(sizes[3]);
    }
    std::string outcome = "failed:";
    for (const std::string &line : capture.lines()) {
        if (line.rfind(methodName + ":", 0) == 0) {
            outcome += " " + line.substr(methodName.size() + 1, line.size() - methodName.size() - 2);
        }
    }
    return outcome;
}

// Sizes: maximum, maximum key, allocation, allocation key.
TEST(TypePluginBuiltinTypes, ParticipantSizesFromPropertiesAndDefaults) {
    const BuiltinCase cases[] = {
        {"string defaults", PRES_TYPEPLUGIN_BUILTIN_STRING, {}, "sizes 1024 -1 1024 -1"},
        {"octets defaults", PRES_TYPEPLUGIN_BUILTIN_OCTETS, {}, "sizes 2048 -1 2048 -1"},
        {"keyed string defaults", PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING, {}, "sizes 1024 1024 1024 1024"},
        {"keyed octets defaults", PRES_TYPEPLUGIN_BUILTIN_KEYED_OCTETS, {}, "sizes 2048 1024 2048 1024"},
        {"all four set",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_OCTETS,
         {{"dds.builtin_type.keyed_octets.max_size", "4096"},
          {"dds.builtin_type.keyed_octets.alloc_size", "100"},
          {"dds.builtin_type.keyed_octets.max_key_size", "64"},
          {"dds.builtin_type.keyed_octets.alloc_key_size", "8"}},
         "sizes 4096 64 100 8"},
        {"unkeyed type ignores key sizes",
         PRES_TYPEPLUGIN_BUILTIN_STRING,
         {{"dds.builtin_type.string.max_key_size", "0"}},
         "sizes 1024 -1 1024 -1"},
        {"allocation above the default maximum",
         PRES_TYPEPLUGIN_BUILTIN_STRING,
         {{"dds.builtin_type.string.alloc_size", "2000"}},
         "failed: inconsistent values: dds.builtin_type.string.alloc_size and "
         "dds.builtin_type.string.max_size"},
        {"maximum of 0",
         PRES_TYPEPLUGIN_BUILTIN_OCTETS,
         {{"dds.builtin_type.octets.max_size", "0"}},
         "failed: inconsistent value: dds.builtin_type.octets.max_size"},
        {"allocation of 0",
         PRES_TYPEPLUGIN_BUILTIN_OCTETS,
         {{"dds.builtin_type.octets.alloc_size", "0"}},
         "failed: inconsistent value: dds.builtin_type.octets.alloc_size"},
        {"maximum not a number",
         PRES_TYPEPLUGIN_BUILTIN_OCTETS,
         {{"dds.builtin_type.octets.max_size", "2k"}},
         "failed: error parsing property 'dds.builtin_type.octets.max_size'"},
        {"maximum beyond 32 bits",
         PRES_TYPEPLUGIN_BUILTIN_OCTETS,
         {{"dds.builtin_type.octets.max_size", "4294967296"}},
         "failed: error parsing property 'dds.builtin_type.octets.max_size'"},
        {"key maximum of 0",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING,
         {{"dds.builtin_type.keyed_string.max_key_size", "0"}},
         "failed: inconsistent value: dds.builtin_type.keyed_string.max_key_size"},
        {"key allocation below 1",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING,
         {{"dds.builtin_type.keyed_string.alloc_key_size", "-3"}},
         "failed: inconsistent value: dds.builtin_type.keyed_string.alloc_key_size"},
        {"key allocation above the key maximum",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING,
         {{"dds.builtin_type.keyed_string.alloc_key_size", "2000"}},
         "failed: inconsistent value: dds.builtin_type.keyed_string.max_key_size"},
    };
    for (const BuiltinCase &c : cases) {
        const std::string outcome =
            runBuiltinCase(c, "PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize",
                           [&c](const Properties &properties, int32_t *sizes) {
                               const PRESPropertyList list = properties.list();
                               PRESTypePluginBuiltinTypeConfig config{};
                               if (!PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
                                       &config, &list, c.typeIndex)) {
                                   return false;
                               }
                               // The participant's configuration holds one entry per built-in
                               // type, so the sizes are picked out by type index.
                               sizes[0] = config.maxSize[c.typeIndex];
                               sizes[1] = config.maxKeySize[c.typeIndex];
                               sizes[2] = config.allocSize[c.typeIndex];
                               sizes[3] = config.allocKeySize[c.typeIndex];
                               return true;
                           });
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

// Sizes: allocation, allocation key, maximum, maximum key.
TEST(TypePluginBuiltinTypes, EndpointsMayOnlyAllocateLess) {
    Properties participantProperties({{"dds.builtin_type.keyed_string.alloc_size", "512"}});
    const PRESPropertyList participantList = participantProperties.list();
    PRESTypePluginBuiltinTypeConfig participant{};
    // All types are initialized up front into the one configuration that the cases share, since
    // they cover strings and octets, keyed and unkeyed.
    for (int32_t type = 0; type < PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT; ++type) {
        ASSERT_TRUE(PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(&participant,
                                                                                     &participantList, type));
    }
    const BuiltinCase cases[] = {
        {"participant's sizes", PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING, {}, "sizes 512 1024 1024 1024"},
        {"smaller allocations",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING,
         {{"dds.builtin_type.keyed_string.alloc_size", "1000"},
          {"dds.builtin_type.keyed_string.alloc_key_size", "10"}},
         "sizes 1000 10 1024 1024"},
        {"unkeyed",
         PRES_TYPEPLUGIN_BUILTIN_OCTETS,
         {{"dds.builtin_type.octets.max_key_size", "5"}},
         "sizes 2048 -1 2048 -1"},
        {"maximum set at the endpoint",
         PRES_TYPEPLUGIN_BUILTIN_OCTETS,
         {{"dds.builtin_type.octets.max_size", "100"}},
         "failed: invalid property dds.builtin_type.octets.max_size"},
        {"key maximum set at the endpoint",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_OCTETS,
         {{"dds.builtin_type.keyed_octets.max_key_size", "100"}},
         "failed: invalid property dds.builtin_type.keyed_octets.max_key_size"},
        {"allocation above the participant's maximum",
         PRES_TYPEPLUGIN_BUILTIN_STRING,
         {{"dds.builtin_type.string.alloc_size", "2000"}},
         "failed: inconsistent values: dds.builtin_type.string.alloc_size and "
         "dds.builtin_type.string.max_size"},
        {"allocation of 0",
         PRES_TYPEPLUGIN_BUILTIN_STRING,
         {{"dds.builtin_type.string.alloc_size", "0"}},
         "failed: inconsistent value: dds.builtin_type.string.alloc_size"},
        {"key allocation of 0",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING,
         {{"dds.builtin_type.keyed_string.alloc_key_size", "0"}},
         "failed: inconsistent value: dds.builtin_type.keyed_string.alloc_key_size"},
        {"key allocation above the participant's key maximum",
         PRES_TYPEPLUGIN_BUILTIN_KEYED_STRING,
         {{"dds.builtin_type.keyed_string.alloc_key_size", "1025"}},
         "failed: inconsistent values: dds.builtin_type.keyed_string.alloc_key_size and "
         "dds.builtin_type.keyed_string.max_key_size"},
    };
    for (const BuiltinCase &c : cases) {
        const std::string outcome =
            runBuiltinCase(c, "PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize",
                           [&c, &participant](const Properties &properties, int32_t *sizes) {
                               const PRESTypePluginEndpointInfo info =
                                   endpointInfo(PRES_TYPEPLUGIN_ENDPOINT_READER, properties);
                               PRESTypePluginEndpointBuiltinTypeConfig config{};
                               if (!PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
                                       &config, &participant, &info, c.typeIndex)) {
                                   return false;
                               }
                               // The endpoint's configuration describes a single type, so these
                               // are plain fields and need no index.
                               sizes[0] = config.allocSize;
                               sizes[1] = config.allocKeySize;
                               sizes[2] = config.maxSize;
                               sizes[3] = config.maxKeySize;
                               return true;
                           });
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

}  // namespace
