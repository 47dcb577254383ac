// A virtual GUID's sixteen octets and the presentation layer's GUID they stand for: four 32-bit
// words, each written most significant octet first, as every GUID the API shows.

#include "dds_c/qos/reader_qos_presentation.h"

namespace {

uint32_t DDSGuid_wordAt(const DDS_GUID_t *octets, int index) {
    const unsigned char *word = octets->value + 4 * index;
    return (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) | (uint32_t{word[2]} << 8) |
           uint32_t{word[3]};
}

void DDSGuid_putWord(DDS_GUID_t *octets, int index, uint32_t value) {
    unsigned char *word = octets->value + 4 * index;
    word[0] = static_cast<unsigned char>(value >> 24);
    word[1] = static_cast<unsigned char>(value >> 16);
    word[2] = static_cast<unsigned char>(value >> 8);
    word[3] = static_cast<unsigned char>(value);
}

}  // namespace

void DDS_GUID_from_octetsI(const DDS_GUID_t *octets, MIGGuid *guid) {
    guid->prefix.hostId = DDSGuid_wordAt(octets, 0);
    guid->prefix.appId = DDSGuid_wordAt(octets, 1);
    guid->prefix.instanceId = DDSGuid_wordAt(octets, 2);
    guid->objectId = DDSGuid_wordAt(octets, 3);
}

void DDS_GUID_to_octetsI(DDS_GUID_t *octets, const MIGGuid *guid) {
    DDSGuid_putWord(octets, 0, guid->prefix.hostId);
    DDSGuid_putWord(octets, 1, guid->prefix.appId);
    DDSGuid_putWord(octets, 2, guid->prefix.instanceId);
    DDSGuid_putWord(octets, 3, guid->objectId);
}
