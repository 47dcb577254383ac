/*
 * Provides callbacks for a small test type and the fixture methods that run a writer history
 * driver with them. The driver receives the callback table and the address of the fixture's
 * ReadingType, so a test changes sizes or makes serialization fail by setting fields of that
 * struct. Settings come first, then create(), then the verbs. What the driver hands out is kept in
 * loans, and finishAll() gives it back while the driver still exists.
 */
#include "writer_history/tests/driver_fixture.h"

#include "wire/cdr/parameter_list.h"

namespace whdtest {

namespace {

ReadingType *typeOf(PRESTypePluginEndpointData endpointData) {
    return static_cast<ReadingType *>(endpointData);
}

// The callback takes no endpoint data and so can't look at ReadingType::keyed; the two answers
// need two functions, and the table picks one.
int32_t Reading_getKeyKindKeyed() {
    return PRES_TYPEPLUGIN_USER_KEY;
}

int32_t Reading_getKeyKindKeyless() {
    return PRES_TYPEPLUGIN_NO_KEY;
}

// Padding counts only without a header: alignment 6 gives (4 - 2) % 4 = 2, and the outer modulo
// turns alignment 8 into 0 instead of 4. The one-octet tail counts as a whole word, so
// little-endian data with header and tail comes to 4 + 8 + 4 = 16.
uint32_t Reading_getMaxSize(PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t id,
                            uint32_t alignment) {
    const uint32_t pad = includeEncapsulation ? 0 : (4 - alignment % 4) % 4;
    // There is no stream to ask here, so the encapsulation id decides, while Reading_write goes by
    // the stream's byte order.
    const uint32_t extra =
        typeOf(endpointData)->bigEndianChecksum && id == QAVCdr_ENCAPSULATION_ID_CDR_BE ? 4 : 0;
    return (includeEncapsulation ? 4 : 0) + pad + 8 + extra + (typeOf(endpointData)->oddTail ? 4 : 0);
}

uint32_t Reading_getMinSize(PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
                            uint32_t) {
    return (includeEncapsulation ? 4 : 0) + (uint32_t)typeOf(endpointData)->minSize;
}

uint32_t Reading_getSize(PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
                         uint32_t, const void *) {
    return (includeEncapsulation ? 4 : 0) + 8 + (typeOf(endpointData)->oddTail ? 4 : 0);
}

uint32_t Reading_getKeyMaxSize(PRESTypePluginEndpointData endpointData, int includeEncapsulation, uint16_t,
                               uint32_t) {
    return (includeEncapsulation ? 4 : 0) + (uint32_t)typeOf(endpointData)->keyMaxSize;
}

// Shared by the sample and key callbacks; keyOnly stops after the id. The order is id, value,
// checksum, tail, and the chain ends at the first write that fails. With serializeSample 0 only
// the header, if asked for, is written.
int Reading_write(PRESTypePluginEndpointData endpointData, const void *sample, QAVCdrStream *stream,
                  int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, bool keyOnly) {
    // Counted before the failure switch, so refused calls and key serializations are included.
    ++typeOf(endpointData)->serializeCalls;
    if (typeOf(endpointData)->failSerialize) {
        return 0;
    }
    char *origin = nullptr;
    if (serializeEncapsulation &&
        !QAVCdrStream_serializeEncapsulationHeader(stream, encapsulationId, &origin)) {
        return 0;
    }
    int ok = 1;
    if (serializeSample) {
        const Reading *reading = static_cast<const Reading *>(sample);
        ok = QAVCdrStream_serializeLong(stream, reading->id) &&
             (keyOnly || QAVCdrStream_serializeLong(stream, reading->value)) &&
             (keyOnly || !typeOf(endpointData)->bigEndianChecksum || stream->byteOrder != QAVCdr_BIG_ENDIAN ||
              QAVCdrStream_serializeLong(stream, reading->id ^ reading->value)) &&
             (keyOnly || !typeOf(endpointData)->oddTail || QAVCdrStream_serializeOctet(stream, 0x7F));
    }
    // Without a header origin is still null and must not reach the stream. With one, this also
    // runs when a field failed.
    if (serializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Reading_serialize(PRESTypePluginEndpointData endpointData, const void *sample, QAVCdrStream *stream,
                      int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *) {
    return Reading_write(endpointData, sample, stream, serializeEncapsulation, encapsulationId,
                         serializeSample, false);
}

int Reading_serializeKey(PRESTypePluginEndpointData endpointData, const void *sample, QAVCdrStream *stream,
                         int serializeEncapsulation, uint16_t encapsulationId, int serializeKey, void *) {
    return Reading_write(endpointData, sample, stream, serializeEncapsulation, encapsulationId, serializeKey,
                         true);
}

// *sample must already point to a Reading, as nothing is allocated here. With keyOnly its value
// member is left as it was.
int Reading_read(void **sample, QAVCdrStream *stream, int deserializeEncapsulation, bool keyOnly) {
    char *origin = nullptr;
    if (deserializeEncapsulation && !QAVCdrStream_deserializeEncapsulationHeader(stream, &origin)) {
        return 0;
    }
    Reading *reading = static_cast<Reading *>(*sample);
    const int ok = QAVCdrStream_deserializeLong(stream, &reading->id) &&
                   (keyOnly || QAVCdrStream_deserializeLong(stream, &reading->value));
    if (deserializeEncapsulation) {
        stream->alignmentOrigin = origin;
    }
    return ok;
}

int Reading_deserialize(PRESTypePluginEndpointData, void **sample, void **, QAVCdrStream *stream,
                        int deserializeEncapsulation, int, void *) {
    return Reading_read(sample, stream, deserializeEncapsulation, false);
}

// Takes full sample data as well as a bare key, because the id comes first in both.
int Reading_serializedSampleToKey(PRESTypePluginEndpointData, void *sample, QAVCdrStream *stream,
                                  int deserializeEncapsulation, int, void *) {
    return Reading_read(&sample, stream, deserializeEncapsulation, true);
}

int Reading_instanceToKeyHash(PRESTypePluginEndpointData, MIGKeyHash *keyHash, const void *instance) {
    *keyHash = Reading_keyHash(static_cast<const Reading *>(instance)->id);
    return 1;
}

void *Reading_createSample(PRESTypePluginEndpointData) {
    return new Reading{};
}

void Reading_destroySample(PRESTypePluginEndpointData, void *sample) {
    delete static_cast<Reading *>(sample);
}

// The cast relies on clock being the first member of ManualClock. Time stands still until a test
// changes now.
int ManualClock_getTime(QAVClock *clock, QAVClockTime *outTime) {
    *outTime = reinterpret_cast<ManualClock *>(clock)->now;
    return 1;
}

}  // namespace

PRESTypePlugin Reading_plugin(bool keyless) {
    PRESTypePlugin plugin{};
    plugin.createSample = Reading_createSample;
    plugin.destroySample = Reading_destroySample;
    plugin.instanceToKeyHash = Reading_instanceToKeyHash;
    plugin.serialize = Reading_serialize;
    plugin.deserialize = Reading_deserialize;
    plugin.getSerializedSampleMaxSize = Reading_getMaxSize;
    plugin.getSerializedSampleMinSize = Reading_getMinSize;
    plugin.getSerializedSampleSize = Reading_getSize;
    plugin.getKeyKind = keyless ? Reading_getKeyKindKeyless : Reading_getKeyKindKeyed;
    plugin.getSerializedKeyMaxSize = Reading_getKeyMaxSize;
    plugin.serializeKey = Reading_serializeKey;
    plugin.serializedSampleToKey = Reading_serializedSampleToKey;
    plugin.tag = PRES_TYPEPLUGIN_TAG_DEFAULT;
    plugin.version = PRES_TYPEPLUGIN_VERSION;
    plugin.typeName = "Reading";
    return plugin;
}

MIGKeyHash Reading_keyHash(int32_t id) {
    MIGKeyHash keyHash = {};
    // The shifts put the most significant octet first on any host: id 0x2a gives 00 00 00 2a, and
    // the initializer supplies the zeros after it.
    keyHash.value[0] = (unsigned char)(id >> 24);
    keyHash.value[1] = (unsigned char)(id >> 16);
    keyHash.value[2] = (unsigned char)(id >> 8);
    keyHash.value[3] = (unsigned char)id;
    keyHash.length = 16;
    return keyHash;
}

static std::string Reading_littleEndian(int32_t value) {
    const uint32_t word = (uint32_t)value;
    return std::string{(char)word, (char)(word >> 8), (char)(word >> 16), (char)(word >> 24)};
}

std::string Reading_serialized(int32_t id, int32_t value) {
    // The literal starts with a zero octet, so without the explicit length 4 the string would come
    // out empty. Id 0x2a and value 7 give 00 01 00 00 2a 00 00 00 07 00 00 00.
    return std::string("\x00\x01\x00\x00", 4) + Reading_littleEndian(id) + Reading_littleEndian(value);
}

std::string Reading_serializedKey(int32_t id) {
    return std::string("\x00\x01\x00\x00", 4) + Reading_littleEndian(id);
}

void ManualClock_init(ManualClock *clock) {
    clock->clock.getTime = ManualClock_getTime;
    clock->now = ms(1000);
}

// A broken list adds a test failure and returns the parameters read up to there. For example, 70
// 00 10 00 gives id 0x0070 and length 16, so the next parameter starts 20 octets after this one.
std::vector<Parameter> parseParameters(const char *list, int32_t length) {
    std::vector<Parameter> parameters;
    int32_t at = 0;
    while (at + 4 <= length) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(list + at);
        Parameter parameter;
        parameter.id = (uint16_t)(p[0] | (p[1] << 8));
        parameter.length = (uint16_t)(p[2] | (p[3] << 8));
        at += 4;
        // The sentinel's length field is kept but not followed, so its value stays empty.
        if (parameter.id == QAVCdr_PID_SENTINEL) {
            parameters.push_back(parameter);
            EXPECT_EQ(at, length) << "octets after the sentinel";
            return parameters;
        }
        if (at + parameter.length > length) {
            ADD_FAILURE() << "parameter 0x" << std::hex << parameter.id << " overruns the list";
            return parameters;
        }
        parameter.value = std::string(list + at, list + at + parameter.length);
        at += parameter.length;
        parameters.push_back(parameter);
    }
    ADD_FAILURE() << "no sentinel";
    return parameters;
}

// Only settings and the memory plug-in are prepared, so a test can still change them before
// create(). ASSERT_EQ can't be used in a constructor, hence EXPECT_EQ.
DriverTest::DriverTest() {
    typePlugin = Reading_plugin();
    ManualClock_init(&clock);
    property.maxSamples = 16;
    property.initialSamples = 4;
    property.maxInstances = 8;
    property.initialInstances = 2;
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
    property.cookieMaxLength = 0;
    EXPECT_EQ(VORN_WriterHistory_MemoryPlugin_create(&plugin), WRITERHISTORY_RETCODE_OK);
}

// Loans go back through the driver, and the driver was made with plugin, so neither may go
// earlier.
DriverTest::~DriverTest() {
    finishAll();
    PRESWriterHistoryDriver_delete(driver);
    if (plugin != nullptr) {
        plugin->destroy(plugin);
    }
}

// The settings are applied here so that changes made after construction count. For a keyless type
// only getKeyKind is swapped, which keeps other entries a test has replaced in typePlugin.
PRESWriterHistoryDriver *DriverTest::tryCreate() {
    property.sessionCount = sessionCount;
    if (type.keyed == false) {
        typePlugin.getKeyKind = Reading_plugin(true).getKeyKind;
    }
    typePlugin.tag = type.tag;
    return PRESWriterHistoryDriver_new(
        firstAvailable, lastAvailable, firstNonReclaimableAtStart, &property, &writerGuid, nullptr, nullptr,
        &typePlugin, &type, WRITERHISTORY_MEMORY_PLUGIN_NAME, plugin, sessionCount, nullptr, &clock.clock,
        &clock.clock, (int32_t)encapsulations.size(),
        encapsulations.empty() ? nullptr : encapsulations.data(), nullptr, nullptr, nullptr);
}

// A failed assertion returns from create() only; the calling test runs on unless it checks for
// that.
void DriverTest::create() {
    driver = tryCreate();
    ASSERT_NE(driver, nullptr);
    if (!type.keyed) {
        ASSERT_EQ(PRESWriterHistoryDriver_enable(driver, nullptr, nullptr, &clock.now), 1);
    }
}

// Slots in readings are reused after 64 verbs: call 65 overwrites slot 0, so the history sample
// made from that slot must be gone by then.
int DriverTest::write(int32_t id, int32_t v, PRESInstanceHandle *handle,
                      const MIGOriginalWriterInfo *writerInfo, int skipSendWindowCheck) {
    Reading *reading = &readings[readingCount++ % 64];
    *reading = {id, v};
    PRESInstanceHandle computed = PRES_INSTANCE_HANDLE_NIL;
    const uint32_t masks[2] = {0, 0};
    failReason = 0;
    const int result = PRESWriterHistoryDriver_addWrite(
        driver, &failReason, nullptr, nullptr, samples, &count, sessionIndices, 1, nullptr, writerInfo,
        reading, handle != nullptr ? handle : &computed, &clock.now, &clock.now, masks, nullptr,
        skipSendWindowCheck, nullptr);
    // A failed call adds no loans, whatever count holds.
    for (int32_t i = 0; result && i < count; ++i) {
        loans.push_back(samples[i]);
    }
    return result;
}

int DriverTest::dispose(int32_t id, PRESInstanceHandle *handle) {
    Reading *reading = &readings[readingCount++ % 64];
    *reading = {id, 0};
    PRESInstanceHandle computed = PRES_INSTANCE_HANDLE_NIL;
    failReason = 0;
    const int result = PRESWriterHistoryDriver_addDispose(
        driver, &failReason, nullptr, nullptr, samples, &count, sessionIndices, nullptr, nullptr, reading,
        handle != nullptr ? handle : &computed, &clock.now, &clock.now, 0, nullptr);
    for (int32_t i = 0; result && i < count; ++i) {
        loans.push_back(samples[i]);
    }
    return result;
}

// With byHandle the driver gets a null sample and has just the key hash to go by. sourceTimestamp
// replaces the first of the two times; the second stays the clock's.
int DriverTest::unregister(int32_t id, const QAVClockTime *sourceTimestamp, bool byHandle) {
    Reading *reading = &readings[readingCount++ % 64];
    *reading = {id, 0};
    PRESInstanceHandle computed = PRES_INSTANCE_HANDLE_NIL;
    if (byHandle) {
        computed = {Reading_keyHash(id), 1};
    }
    failReason = 0;
    const int result = PRESWriterHistoryDriver_unregisterInstance(
        driver, &failReason, nullptr, nullptr, samples, &count, sessionIndices, nullptr,
        byHandle ? nullptr : reading, &computed, sourceTimestamp != nullptr ? sourceTimestamp : &clock.now,
        &clock.now, 0, nullptr);
    for (int32_t i = 0; result && i < count; ++i) {
        loans.push_back(samples[i]);
    }
    return result;
}

// Clearing the list lets the destructor call this after a test already did, without finishing a
// sample twice.
void DriverTest::finishAll() {
    for (WriterHistorySample *sample : loans) {
        PRESWriterHistoryDriver_finish(driver, sample, &clock.now, nullptr);
    }
    loans.clear();
}

int64_t DriverTest::firstNonReclaimable(int32_t session) {
    REDASequenceNumber first = REDA_SEQUENCE_NUMBER_UNKNOWN;
    QAVClockTime time;
    EXPECT_EQ(PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &first, &time, 1, &session), 1);
    return value(first);
}

// This query is expected to return 0, unlike the one above, which returns 1. Starting n at -1
// keeps an unwritten result from passing for a count of zero.
int32_t DriverTest::nonReclaimable(int32_t session) {
    int32_t n = -1;
    EXPECT_EQ(PRESWriterHistoryDriver_getNonReclaimableCount(driver, &n, 1, &session), 0);
    return n;
}

}  // namespace whdtest
