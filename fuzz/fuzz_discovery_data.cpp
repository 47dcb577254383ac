// Reads input-chosen discovery samples through the discovery type plug-ins, with real endpoint
// data and pools.
//
// Input layout: one received serialized sample, its encapsulation header first, as a remote
// participant would send it (the captured payloads of other vendors are seeds as they are).
// Every input is read as each kind of sample: participant, publication and subscription data,
// their keys, and participant state. The pools are made once per process from small limits, so
// that the pooled values (user data, properties, partitions, filters, type codes) run into
// their ends.
//
// What must hold, or the target aborts:
// - a sample that was read (A) is written (big-endian) and read back (B), B is written
//   (little-endian) and read back (C): both reads succeed, B and C write the same octets, and
//   the key hashes of all three agree. A itself writes what B writes unless its vendor
//   parameters were gated away on the way: a vendor id other than this system's, or a type
//   code kept under a product version that a later parameter lowered (read in the written
//   order, those values are rightly left out), and an empty property list aside;
// - a key that was read is written and read back to the same key hash;
// - after every input each pool has all its buffers back (the leak sanitizer does not see a
//   pooled buffer that was never returned).
// Each participant, publication and subscription sample that was read is also made into the C
// API's built-in topic data, as the built-in readers' converters do, in a sample of the API
// reader's pool with its own small limits; the sample goes back whether or not it was filled.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dds_c/types/builtin_participant_plugin.h"
#include "dds_c/types/builtin_publication_plugin.h"
#include "disc/builtin/builtin_topic_slots.h"
#include "disc/builtin/disc_parameter.h"
#include "disc/builtin/participant_state_plugin.h"
#include "disc/builtin/type_plugins.h"
#include "fuzz/disc_support.h"
#include "platform/log/log.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/participant/participant.h"

namespace {

const PRESPropertyEntry LIMITS[] = {
    {"DiscBuiltinUserDataMaxLength", "32", 0},
    {"DiscBuiltinPropertyListMaxLength", "3", 0},
    {"DiscBuiltinPropertyStringMaxLength", "48", 0},
    {"DiscBuiltinTopicDataMaxLength", "16", 0},
    {"DiscBuiltinTopicGroupDataMaxLength", "16", 0},
    {"DiscBuiltinPartitionMaxLength", "32", 0},
    {"DiscBuiltinMaxPartitions", "4", 0},
    {"DiscBuiltinTypeCodeMaxLength", "256", 0},
    {"DiscBuiltinCFTPropertyMaxLength", "64", 0},
    {"DiscBuiltinLocatorFilterSeqMaxLength", "2", 0},
    {"DiscBuiltinLocatorFilterExpMaxLength", "16", 0},
};

// Big enough for any sample under the limits above.
constexpr int32_t WRITE_BUFFER_SIZE = 16384;

// Whether a received sample reads back whole from its own writing (see above).
typedef bool (*SelfConsistentFunction)(const void *sample);

constexpr uint16_t OWN_VENDOR_ID = 0x0101;

bool alwaysConsistent(const void *) {
    return true;
}

bool participantConsistent(const void *sample) {
    const DISCParticipantParameter *parameter =
        static_cast<const DISCBuiltinTopicParticipantData *>(sample)->parameter;
    return parameter->vendorId == OWN_VENDOR_ID;
}

template <typename Sample>
bool endpointConsistent(const void *sample) {
    const auto *parameter = static_cast<const Sample *>(sample)->parameter;
    static const PRESProductVersion typeCodeVersion = {4, 2, 'd', 0};
    return parameter->vendorId == OWN_VENDOR_ID &&
           (parameter->typeCode == nullptr ||
            PRESProductVersion_compare(&parameter->productVersion, &typeCodeVersion) >= 0);
}

typedef bool (*ApiTransformFunction)(void *sample, const void *discovered, void *endpointData);

// The C API's built-in reader of one kind: its type plug-in and converter.
struct ApiReader {
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginEndpointData endpointData = nullptr;
    ApiTransformFunction transform = nullptr;
};

struct Reader {
    SelfConsistentFunction selfConsistent = alwaysConsistent;
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginEndpointData endpointData = nullptr;
    ApiReader api;  // none for participant state
};

// The reader's endpoint data under the small limits above.
PRESTypePluginEndpointData attachReader(PRESTypePlugin *plugin) {
    return FuzzDisc_attachReader(plugin, LIMITS, (int32_t)(sizeof(LIMITS) / sizeof(LIMITS[0])), 8);
}

ApiReader attachApi(PRESTypePlugin *(*newPlugin)(void), ApiTransformFunction transform) {
    ApiReader api;
    api.plugin = newPlugin();
    api.transform = transform;
    api.endpointData = attachReader(api.plugin);
    return api;
}

// The discovered sample made into the API's built-in topic data, then given back.
void convertForApi(const ApiReader &api, const void *discovered) {
    if (api.plugin == nullptr) {
        return;
    }
    void *handle = nullptr;
    void *sample = api.plugin->getSample(api.endpointData, &handle);
    if (sample == nullptr) {
        abort();  // every sample goes back before the next is taken
    }
    api.transform(sample, discovered, api.endpointData);
    api.plugin->returnSample(api.endpointData, sample, handle);
}

Reader attach(PRESTypePlugin **slot, SelfConsistentFunction selfConsistent) {
    Reader reader;
    reader.selfConsistent = selfConsistent;
    reader.plugin = slot != nullptr ? *slot : nullptr;
    reader.endpointData = attachReader(reader.plugin);
    return reader;
}

// The log lines are still formatted (their code runs), but not printed.
void discardLine(const char *) {}

// Made once; lives as long as the process.
struct Environment {
    Environment() { QAVLog_setOutputFunction(discardLine); }

    Reader participant = attach(DISCBuiltinTopicParticipantDataPlugin_get(), participantConsistent);
    Reader publication = attach(DISCBuiltinTopicPublicationDataPlugin_get(),
                                endpointConsistent<DISCBuiltinTopicPublicationData>);
    Reader subscription = attach(DISCBuiltinTopicSubscriptionDataPlugin_get(),
                                 endpointConsistent<DISCBuiltinTopicSubscriptionData>);
    Reader participantState = attach(DISCParticipantStateParameterPlugin_get(), alwaysConsistent);
    const bool withApi = [this] {
        participant.api =
            attachApi(DDS_ParticipantBuiltinTopicDataPlugin_new, DDS_ParticipantBuiltinTopicDataTransform);
        publication.api =
            attachApi(DDS_PublicationBuiltinTopicDataPlugin_new, DDS_PublicationBuiltinTopicDataTransform);
        subscription.api =
            attachApi(DDS_SubscriptionBuiltinTopicDataPlugin_new, DDS_SubscriptionBuiltinTopicDataTransform);
        return true;
    }();
};

Environment &environment() {
    static Environment *instance = new Environment();
    return *instance;
}

void expectEveryBufferBack(const Environment &env) {
    if (!FuzzDisc_everyBufferBack(env.participant.endpointData, env.publication.endpointData,
                                  env.subscription.endpointData) ||
        !FuzzDisc_allBack(static_cast<PRESTypePluginDefaultEndpointData *>(env.participantState.endpointData)
                              ->pools->samplePool)) {
        abort();
    }
}

// A sample on loan from a reader's pools, given back however the step ends.
class Loan {
public:
    explicit Loan(const Reader &reader) : reader_(reader) {
        sample_ = reader_.plugin->getSample(reader_.endpointData, &handle_);
        if (sample_ == nullptr) {
            abort();  // every sample of an input goes back before the next is taken
        }
    }
    ~Loan() { reader_.plugin->returnSample(reader_.endpointData, sample_, handle_); }
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;

    // Reads octets (in a buffer of exactly their size) as a sample or a key.
    bool read(const char *octets, size_t length, bool key) {
        std::unique_ptr<char[]> copy(new char[length > 0 ? length : 1]);
        memcpy(copy.get(), octets, length);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, copy.get(), (int32_t)length);
        PRESTypePluginDeserializeFunction deserialize =
            key ? reader_.plugin->deserializeKey : reader_.plugin->deserialize;
        void *sample = sample_;
        return deserialize(reader_.endpointData, &sample, nullptr, &stream, 1, 1, nullptr) != 0;
    }

    // The written octets, or empty when the sample cannot be written.
    std::vector<char> write(uint8_t byteOrder, bool key) const {
        std::vector<char> octets(WRITE_BUFFER_SIZE);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, octets.data(), (int32_t)octets.size());
        QAVCdrStream_setByteOrder(&stream, byteOrder);
        const uint16_t encapsulationId =
            byteOrder == QAVCdr_BIG_ENDIAN ? QAVCdr_ENCAPSULATION_ID_CDR_BE : QAVCdr_ENCAPSULATION_ID_CDR_LE;
        PRESTypePluginSerializeFunction serialize =
            key ? reader_.plugin->serializeKey : reader_.plugin->serialize;
        if (!serialize(reader_.endpointData, sample_, &stream, 1, encapsulationId, 1, nullptr)) {
            return {};
        }
        octets.resize(QAVCdrStream_getCurrentPositionOffset(&stream));
        return octets;
    }

    const void *sample() const { return sample_; }

    MIGKeyHash keyHash() const {
        MIGKeyHash hash{};
        if (!reader_.plugin->instanceToKeyHash(reader_.endpointData, &hash, sample_)) {
            abort();
        }
        return hash;
    }

private:
    const Reader &reader_;
    void *sample_ = nullptr;
    void *handle_ = nullptr;
};

// A big-endian list as written, less any empty property list: a list whose entries are all
// left out of the writing (credentials) is written as a count of 0, which reads back as no
// list, and no list is not written at all.
std::vector<char> withoutEmptyPropertyList(const std::vector<char> &octets) {
    constexpr size_t HEADER = 4;
    if (octets.size() < HEADER || octets[1] != DISC_ENCAPSULATION_ID_PL_CDR_BE) {
        return octets;  // not a parameter list (participant state, keys)
    }
    std::vector<char> kept(octets.begin(), octets.begin() + HEADER);
    size_t at = HEADER;
    while (at + 4 <= octets.size()) {
        const uint16_t id = (uint16_t)((uint8_t)octets[at] << 8 | (uint8_t)octets[at + 1]);
        const size_t length = (size_t)((uint8_t)octets[at + 2] << 8 | (uint8_t)octets[at + 3]);
        const size_t end = std::min(octets.size(), at + 4 + length);
        const bool emptyList = id == DISC_PID_PROPERTY_LIST && length == 4 && end == at + 8 &&
                               octets[at + 4] == 0 && octets[at + 5] == 0 && octets[at + 6] == 0 &&
                               octets[at + 7] == 0;
        if (!emptyList) {
            kept.insert(kept.end(), octets.begin() + (long)at, octets.begin() + (long)end);
        }
        at = end;
    }
    kept.insert(kept.end(), octets.begin() + (long)at, octets.end());
    return kept;
}

void expectSameKey(const MIGKeyHash &a, const MIGKeyHash &b) {
    if (a.length != b.length || memcmp(a.value, b.value, sizeof(a.value)) != 0) {
        abort();
    }
}

// A sample that was read is written and read back through both byte orders.
void roundTrip(const Reader &reader, const char *data, size_t size, bool key) {
    Loan a(reader);
    if (!a.read(data, size, key)) {
        return;
    }
    if (!key) {
        convertForApi(reader.api, a.sample());
    }
    const MIGKeyHash keyHash = a.keyHash();
    // Walked for its own bounds; a list may name its key twice, so the answer is not compared.
    {
        std::unique_ptr<char[]> copy(new char[size > 0 ? size : 1]);
        memcpy(copy.get(), data, size);
        QAVCdrStream stream{};
        QAVCdrStream_setBuffer(&stream, copy.get(), (int32_t)size);
        MIGKeyHash walked{};
        reader.plugin->serializedSampleToKeyHash(reader.endpointData, &stream, &walked, 1, nullptr);
    }
    const std::vector<char> aOctets = a.write(QAVCdr_BIG_ENDIAN, key);
    if (aOctets.empty()) {
        return;  // a received value may be too long to write under the writer's own bounds
    }
    Loan b(reader);
    if (!b.read(aOctets.data(), aOctets.size(), key)) {
        abort();
    }
    expectSameKey(b.keyHash(), keyHash);
    const std::vector<char> bLittle = b.write(QAVCdr_LITTLE_ENDIAN, key);
    Loan c(reader);
    if (bLittle.empty() || !c.read(bLittle.data(), bLittle.size(), key)) {
        abort();
    }
    expectSameKey(c.keyHash(), keyHash);
    const std::vector<char> bOctets = b.write(QAVCdr_BIG_ENDIAN, key);
    if (c.write(QAVCdr_BIG_ENDIAN, key) != bOctets) {
        abort();
    }
    if ((key || reader.selfConsistent(a.sample())) && bOctets != withoutEmptyPropertyList(aOctets)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment &env = environment();
    const char *octets = reinterpret_cast<const char *>(data);
    for (const Reader *reader :
         {&env.participant, &env.publication, &env.subscription, &env.participantState}) {
        roundTrip(*reader, octets, size, false);
        roundTrip(*reader, octets, size, true);
    }
    expectEveryBufferBack(env);
    return 0;
}
