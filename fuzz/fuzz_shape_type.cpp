// Received ShapeType samples: the input is the serialized sample with its encapsulation header,
// read as a sample, as a key and for its key hash. Anything accepted must write again in the size
// the type computes and within its maximum, read back to the same values, and hash to the same
// key whether the hash comes from the sample or from the octets received. The sanitizers catch
// any read or write past a buffer.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/shape_type/shape_type.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

namespace {

struct FuzzShapeEndpoint {
    PRESTypePlugin *plugin = nullptr;
    PRESTypePluginEndpointData data = nullptr;
    ShapeType *sample = nullptr;
    ShapeType *readBack = nullptr;
};

FuzzShapeEndpoint FuzzShape_attach() {
    FuzzShapeEndpoint endpoint;
    endpoint.plugin = ShapeTypePlugin_new();
    PRESTypePluginParticipantInfo participantInfo{};
    PRESTypePluginParticipantData participantData =
        endpoint.plugin != nullptr ? endpoint.plugin->onParticipantAttached(
                                         nullptr, &participantInfo, 1, nullptr, endpoint.plugin->typeCode)
                                   : nullptr;
    PRESTypePluginEndpointInfo info{};
    info.endpointKind = PRES_TYPEPLUGIN_ENDPOINT_READER;
    info.initialSamples = 2;
    info.maxSamples = 2;
    info.keyPoolEnabled = 1;
    info.initialKeys = 1;
    info.maxKeys = 1;
    endpoint.data = participantData != nullptr
                        ? endpoint.plugin->onEndpointAttached(participantData, &info, 1, nullptr)
                        : nullptr;
    endpoint.sample = ShapeType_create_data();
    endpoint.readBack = ShapeType_create_data();
    if (endpoint.data == nullptr || endpoint.sample == nullptr || endpoint.readBack == nullptr) {
        abort();
    }
    return endpoint;
}

void FuzzShape_check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool FuzzShape_read(FuzzShapeEndpoint &endpoint, ShapeType *shape, char *octets, int32_t length, bool key) {
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets, length);
    void *target = shape;
    auto read = key ? endpoint.plugin->deserializeKey : endpoint.plugin->deserialize;
    return read(endpoint.data, &target, nullptr, &stream, 1, 1, nullptr) != 0;
}

// What was accepted writes in the computed size and reads back to the same values and key hash.
void FuzzShape_roundTrip(FuzzShapeEndpoint &endpoint, const MIGKeyHash &receivedHash, bool hashed) {
    ShapeType *shape = endpoint.sample;
    const uint16_t id = QAVCdr_ENCAPSULATION_ID_CDR_LE;
    const uint32_t size = endpoint.plugin->getSerializedSampleSize(endpoint.data, 1, id, 0, shape);
    FuzzShape_check(size <= endpoint.plugin->getSerializedSampleMaxSize(endpoint.data, 1, id, 0));
    char written[160];
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, written, (int32_t)sizeof(written));
    FuzzShape_check(endpoint.plugin->serialize(endpoint.data, shape, &stream, 1, id, 1, nullptr) != 0);
    FuzzShape_check((uint32_t)QAVCdrStream_getCurrentPositionOffset(&stream) == size);
    FuzzShape_check(FuzzShape_read(endpoint, endpoint.readBack, written, (int32_t)size, false));
    FuzzShape_check(strcmp(endpoint.readBack->color, shape->color) == 0 && endpoint.readBack->x == shape->x &&
                    endpoint.readBack->y == shape->y && endpoint.readBack->shapesize == shape->shapesize);
    MIGKeyHash fromSample{};
    FuzzShape_check(endpoint.plugin->instanceToKeyHash(endpoint.data, &fromSample, shape) != 0);
    FuzzShape_check(!hashed || memcmp(fromSample.value, receivedHash.value, 16) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzShapeEndpoint endpoint = FuzzShape_attach();
    if (size > 4096) {
        return 0;
    }
    // A heap block of exactly the input's size, so that a read past it is caught.
    char *octets = static_cast<char *>(malloc(size == 0 ? 1 : size));
    memcpy(octets, data, size);

    MIGKeyHash receivedHash{};
    QAVCdrStream stream{};
    QAVCdrStream_setBuffer(&stream, octets, (int32_t)size);
    const bool hashed =
        endpoint.plugin->serializedSampleToKeyHash(endpoint.data, &stream, &receivedHash, 1, nullptr) != 0;
    FuzzShape_read(endpoint, endpoint.readBack, octets, (int32_t)size, true);
    if (FuzzShape_read(endpoint, endpoint.sample, octets, (int32_t)size, false)) {
        FuzzShape_roundTrip(endpoint, receivedHash, hashed);
    }
    free(octets);
    return 0;
}
