// Received samples of the four built-in data types: the input's first octet picks the type and
// the operation (sample, key, or the key hash of a serialized sample), the rest is the serialized
// data with its encapsulation header. Anything accepted must serialize again within the type's
// maximum size; the sanitizers catch any read or write past a buffer.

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
    endpointInfo.initialSamples = 1;
    endpointInfo.maxSamples = 1;
    endpoint.data = participantData != nullptr
                        ? endpoint.plugin->onEndpointAttached(participantData, &endpointInfo, 1, nullptr)
                        : nullptr;
    void *handle = nullptr;
    endpoint.sample = endpoint.data != nullptr ? endpoint.plugin->getSample(endpoint.data, &handle) : nullptr;
    if (endpoint.sample == nullptr) {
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

// An accepted sample writes again, within the maximum.
void FuzzBuiltin_reserialize(FuzzBuiltinEndpoint *endpoint) {
    const uint32_t maximum = endpoint->plugin->getSerializedSampleMaxSize(endpoint->data, 1, 1, 0);
    std::vector<char> out(maximum);
    QAVCdrStream stream;
    FuzzBuiltin_stream(&stream, &out);
    if (!endpoint->plugin->serialize(endpoint->data, endpoint->sample, &stream, 1, 1, 1, nullptr)) {
        abort();
    }
    if ((uint32_t)QAVCdrStream_getCurrentPositionOffset(&stream) !=
        endpoint->plugin->getSerializedSampleSize(endpoint->data, 1, 1, 0, endpoint->sample)) {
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
            FuzzBuiltin_reserialize(endpoint);
        }
    } else if (operation == 1) {
        endpoint->plugin->deserializeKey(endpoint->data, &sample, nullptr, &stream, 1, 1, nullptr);
    } else {
        MIGKeyHash keyHash{};
        endpoint->plugin->serializedSampleToKeyHash(endpoint->data, &stream, &keyHash, 1, nullptr);
    }
    return 0;
}
