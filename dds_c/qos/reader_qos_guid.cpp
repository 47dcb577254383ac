// A virtual GUID's sixteen octets as the presentation layer's GUID: four 32-bit words, each
// written most significant octet first, as every GUID the API shows. The way back is the
// reader queues' DDS_GUID_to_octetsI.

#include "dds_c/qos/reader_qos_presentation.h"

namespace {

uint32_t DDSGuid_wordAt(const DDS_GUID_t *octets, int index) {
    const unsigned char *word = octets->value + 4 * index;
    return (uint32_t{word[0]} << 24) | (uint32_t{word[1]} << 16) | (uint32_t{word[2]} << 8) |
           uint32_t{word[3]};
}

}  // namespace

void DDS_GUID_from_octetsI(const DDS_GUID_t *octets, MIGGuid *guid) {
    guid->prefix.hostId = DDSGuid_wordAt(octets, 0);
    guid->prefix.appId = DDSGuid_wordAt(octets, 1);
    guid->prefix.instanceId = DDSGuid_wordAt(octets, 2);
    guid->objectId = DDSGuid_wordAt(octets, 3);
}
