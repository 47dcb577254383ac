/*
 * Copies built-in topic keys word by word and packs a 16-octet GUID into a key's words; the
 * plug-in slot and the variant with swapped arguments both go through the one copy loop.
 */
#include <cstring>

#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/types/builtin_topic_key_plugin.h"

void DDS_BuiltinTopicKey_copy(DDS_BuiltinTopicKey_t *self, const DDS_BuiltinTopicKey_t *src) {
    for (int i = 0; i < DDS_BUILTIN_TOPIC_KEY_WORD_COUNT; ++i) {
        self->value[i] = src->value[i];
    }
}

void DDS_BuiltinTopicKey_copy_fromI(const DDS_BuiltinTopicKey_t *src, DDS_BuiltinTopicKey_t *self) {
    DDS_BuiltinTopicKey_copy(self, src);
}

int DDS_BuiltinTopicKey_copyI(PRESTypePluginEndpointData, void *destination, const void *source) {
    DDS_BuiltinTopicKey_copy(static_cast<DDS_BuiltinTopicKey_t *>(destination),
                             static_cast<const DDS_BuiltinTopicKey_t *>(source));
    return 1;
}

DDS_BuiltinTopicKey_t *DDS_BuiltinTopicKey_from_guidI(DDS_BuiltinTopicKey_t *self, const DDS_Octet guid[16]) {
    for (int word = 0; word < DDS_BUILTIN_TOPIC_KEY_WORD_COUNT; ++word) {
        const DDS_Octet *octets = guid + 4 * word;
        // The first octet of each group becomes the most significant on any host: octets 01 02 03
        // 04 give 0x01020304. The casts come before the shifts because a promoted int could not
        // hold a high first octet shifted by 24.
        self->value[word] = (static_cast<DDS_UnsignedLong>(octets[0]) << 24) |
                            (static_cast<DDS_UnsignedLong>(octets[1]) << 16) |
                            (static_cast<DDS_UnsignedLong>(octets[2]) << 8) | static_cast<DDS_UnsignedLong>(octets[3]);
    }
    return self;
}
