#pragma once
// How the reader-queue fuzz targets cut one input into the parts of a received DATA: a mode octet,
// two little-endian 16-bit lengths (inline QoS, batch sample infos, each clamped to what is left),
// then the inline QoS, the infos and the payload. Each part is copied into a buffer of exactly its
// length, so that any read past it is caught by the sanitizers.

#include <cstdint>
#include <cstring>
#include <memory>

struct FuzzSection {
    std::unique_ptr<char[]> octets;
    uint32_t length = 0;

    void take(const uint8_t *data, uint32_t count) {
        length = count;
        octets.reset(new char[count > 0 ? count : 1]);
        memcpy(octets.get(), data, count);
    }
    char *pointer() const { return length > 0 ? octets.get() : nullptr; }
};

struct FuzzReceivedSections {
    uint8_t mode = 0;
    FuzzSection inlineQos, infos, payload;
};

// False when the input is too short to carry the header.
inline bool FuzzReceivedSections_split(FuzzReceivedSections *out, const uint8_t *data, size_t size) {
    if (size < 5) {
        return false;
    }
    const auto read16 = [](const uint8_t *p) { return (uint32_t)(uint16_t)(p[0] | p[1] << 8); };
    out->mode = data[0];
    size_t rest = size - 5;
    const uint32_t inlineQosLength = read16(data + 1) <= rest ? read16(data + 1) : (uint32_t)rest;
    rest -= inlineQosLength;
    const uint32_t infoLength = read16(data + 3) <= rest ? read16(data + 3) : (uint32_t)rest;
    rest -= infoLength;
    out->inlineQos.take(data + 5, inlineQosLength);
    out->infos.take(data + 5 + inlineQosLength, infoLength);
    out->payload.take(data + 5 + inlineQosLength + infoLength, (uint32_t)rest);
    return true;
}
