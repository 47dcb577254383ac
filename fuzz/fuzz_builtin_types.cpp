// Received samples of the four built-in data types: the input's first octet picks the type and
// the operation (sample, key, or the key hash of a serialized sample), the rest is the serialized
// data with its encapsulation header. Anything accepted must serialize again within the type's
// maximum size, in the size the type computes; what it writes must read back to a sample that
// writes the same octets again; and a keyed sample's key hash must be the same whether computed
// from the sample, from the octets received or from the octets written. The sanitizers catch any
// read or write past a buffer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dds_c/dds_builtin_types.h"
#include "dds_c/types/builtin_type_plugin.h"
#include "platform/log/log.h"
#include "wire/cdr/stream.h"

namespace {

// A reader endpoint of each type with small allocations, made once per process.
struct FuzzBuiltinEndpoint {
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginEndpointData data = nullptr;
    void *sample = nullptr;
    void *readBack = nullptr;  // what the reserialized octets read back to
};

const PRESPropertyEntry FUZZ_BUILTIN_PROPERTIES[] = {
    {"dds.builtin_type.string.max_size", "64", 0},
    {"dds.builtin_type.octets.max_size", "64", 0},
    {"dds.builtin_type.keyed_string.max_size", "64", 0},
    {"dds.builtin_type.keyed_string.max_key_size", "12", 0},
    {"dds.builtin_type.keyed_octets.max_size", "64", 0},
    {"dds.builtin_type.keyed_octets.max_key_size", "40", 0},
};

FuzzBuiltinEndpoint FuzzBuiltin_attach(PRESTypePlugin *(*newPlugin)(void)) {
    FuzzBuiltinEndpoint endpoint;
    endpoint.plugin = newPlugin();
    if (endpoint.plugin == nullptr) {
        abort();
    }
    PRESTypePluginParticipantInfo participantInfo{};
    participantInfo.propertyList = {
        (int32_t)(sizeof(FUZZ_BUILTIN_PROPERTIES) / sizeof(FUZZ_BUILTIN_PROPERTIES[0])),
        FUZZ_BUILTIN_PROPERTIES};
    PRESTypePluginParticipantData participantData = endpoint.plugin->onParticipantAttached(
        nullptr, &participantInfo, 1, nullptr, endpoint.plugin->typeCode);
    PRESTypePluginEndpointInfo endpointInfo{};
    endpointInfo.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER;
    endpointInfo.initialSamples = 2;
    endpointInfo.maxSamples = 2;
    endpoint.data = participantData != nullptr
                        ? endpoint.plugin->onEndpointAttached(participantData, &endpointInfo, 1, nullptr)
                        : nullptr;
    void *handle = nullptr;
    endpoint.sample = endpoint.data != nullptr ? endpoint.plugin->getSample(endpoint.data, &handle) : nullptr;
    endpoint.readBack =
        endpoint.data != nullptr ? endpoint.plugin->getSample(endpoint.data, &handle) : nullptr;
    if (endpoint.sample == nullptr || endpoint.readBack == nullptr) {
        abort();
    }
    return endpoint;
}

FuzzBuiltinEndpoint *FuzzBuiltin_endpoints() {
    static FuzzBuiltinEndpoint endpoints[4] = {
        FuzzBuiltin_attach(DDS_StringPlugin_new), FuzzBuiltin_attach(DDS_OctetsPlugin_new),
        FuzzBuiltin_attach(DDS_KeyedStringPlugin_new), FuzzBuiltin_attach(DDS_KeyedOctetsPlugin_new)};
    return endpoints;
}

void FuzzBuiltin_stream(QAVCdrStream *stream, std::vector<char> *octets) {
    *stream = QAVCdrStream{};
    QAVCdrStream_setBuffer(stream, octets->data(), (int32_t)octets->size());
    QAVCdrStream_setByteOrder(stream, QAVCdr_LITTLE_ENDIAN);
}

// The sample written with its encapsulation, within the type's maximum and in the size the type
// computes for it.
std::vector<char> FuzzBuiltin_write(FuzzBuiltinEndpoint *endpoint, const void *sample) {
    const uint32_t maximum = endpoint->plugin->getSerializedSampleMaxSize(endpoint->data, 1, 1, 0);
    std::vector<char> out(maximum);
    QAVCdrStream stream;
    FuzzBuiltin_stream(&stream, &out);
    if (!endpoint->plugin->serialize(endpoint->data, sample, &stream, 1, 1, 1, nullptr)) {
        abort();
    }
    const uint32_t written = (uint32_t)QAVCdrStream_getCurrentPositionOffset(&stream);
    if (written != endpoint->plugin->getSerializedSampleSize(endpoint->data, 1, 1, 0, sample)) {
        abort();
    }
    out.resize(written);
    return out;
}

// The key hash of serialized octets; FALSE when they hold none.
bool FuzzBuiltin_keyHashOf(FuzzBuiltinEndpoint *endpoint, std::vector<char> octets, MIGKeyHash *keyHash) {
    QAVCdrStream stream;
    FuzzBuiltin_stream(&stream, &octets);
    *keyHash = MIGKeyHash{};
    return endpoint->plugin->serializedSampleToKeyHash(endpoint->data, &stream, keyHash, 1, nullptr) != 0;
}

bool FuzzBuiltin_sameKeyHash(const MIGKeyHash &a, const MIGKeyHash &b) {
    return a.length == b.length && memcmp(a.value, b.value, sizeof(a.value)) == 0;
}

// An accepted sample writes again and reads back to itself; a keyed one has one key hash.
void FuzzBuiltin_roundTrip(FuzzBuiltinEndpoint *endpoint, const std::vector<char> &received, bool keyed) {
    std::vector<char> written = FuzzBuiltin_write(endpoint, endpoint->sample);
    std::vector<char> copy = written;
    QAVCdrStream stream;
    FuzzBuiltin_stream(&stream, &copy);
    if (!endpoint->plugin->deserialize(endpoint->data, &endpoint->readBack, nullptr, &stream, 1, 1,
                                       nullptr) ||
        FuzzBuiltin_write(endpoint, endpoint->readBack) != written) {
        abort();
    }
    if (!keyed) {
        return;
    }
    MIGKeyHash fromSample{};
    MIGKeyHash fromWritten{};
    MIGKeyHash fromReceived{};
    if (!endpoint->plugin->instanceToKeyHash(endpoint->data, &fromSample, endpoint->sample) ||
        !FuzzBuiltin_keyHashOf(endpoint, written, &fromWritten) ||
        !FuzzBuiltin_keyHashOf(endpoint, received, &fromReceived) ||
        !FuzzBuiltin_sameKeyHash(fromSample, fromWritten) ||
        !FuzzBuiltin_sameKeyHash(fromSample, fromReceived)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    QAVLog_g_maskDds.levelMask = 0;
    FuzzBuiltinEndpoint *endpoint = &FuzzBuiltin_endpoints()[data[0] & 3];
    const int operation = (data[0] >> 2) % 3;
    std::vector<char> octets(data + 1, data + size);
    QAVCdrStream stream;
    FuzzBuiltin_stream(&stream, &octets);
    void *sample = endpoint->sample;
    const bool keyed = endpoint->plugin->getKeyKind() == PRES_TYPEPLUGIN_USER_KEY;
    if (operation == 0 || !keyed) {
        if (endpoint->plugin->deserialize(endpoint->data, &sample, nullptr, &stream, 1, 1, nullptr)) {
            FuzzBuiltin_roundTrip(endpoint, std::vector<char>(data + 1, data + size), keyed);
        }
    } else if (operation == 1) {
        endpoint->plugin->deserializeKey(endpoint->data, &sample, nullptr, &stream, 1, 1, nullptr);
    } else {
        MIGKeyHash keyHash{};
        endpoint->plugin->serializedSampleToKeyHash(endpoint->data, &stream, &keyHash, 1, nullptr);
    }
    return 0;
}
