#pragma once
/* The key of every built-in topic data record: the GUID of the entity the record describes,
 * held as four 32-bit words in host byte order, in GUID order (host id, application id,
 * instance id, object id; the object id's low octet is the entity kind). Word i is octets 4i
 * to 4i+3 of the GUID read most significant first, so a built-in sample's instance key hash
 * is the described entity's GUID. A zeroed key is the initial value.
 *
 * The type plug-in operations the four built-in topic types share are internal to the
 * library. */

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DDS_BUILTIN_TOPIC_KEY_WORD_COUNT 4

typedef struct DDS_BuiltinTopicKey_t {
    DDS_UnsignedLong value[DDS_BUILTIN_TOPIC_KEY_WORD_COUNT];
} DDS_BuiltinTopicKey_t;

#define DDS_BuiltinTopicKey_t_INITIALIZER \
    {                                     \
        { 0u, 0u, 0u, 0u }                \
    }

/* Copies the four words of src into self. */
void DDS_BuiltinTopicKey_copy(DDS_BuiltinTopicKey_t *self, const DDS_BuiltinTopicKey_t *src);
/* The same copy with the arguments the other way round, for callers that name the source
 * first. */
void DDS_BuiltinTopicKey_copy_fromI(const DDS_BuiltinTopicKey_t *src, DDS_BuiltinTopicKey_t *self);
/* Assembles each word of self from four GUID octets, most significant first; returns self. */
DDS_BuiltinTopicKey_t *DDS_BuiltinTopicKey_from_guidI(DDS_BuiltinTopicKey_t *self, const DDS_Octet guid[16]);

#ifdef __cplusplus
}
#endif
