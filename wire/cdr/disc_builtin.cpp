/*
 * Helpers for built-in discovery types that add little of their own and pass the work to the heap,
 * the CDR stream and the default endpoint data.
 */
#include "wire/cdr/disc_builtin.h"

#include <cstring>

#include "platform/osapi/heap.h"
#include "wire/cdr/parameter_list.h"

void DISCBuiltin_freeStructure(void *structure) {
    if (structure != nullptr) {
        QAVOsapiHeap_freeStructure(structure);
    }
}

int32_t DISCBuiltin_getParameterHeaderPaddedSize(int32_t alignment) {
    return QAVCdrStream_getParameterHeaderMaxSizeSerialized(alignment);
}

int DISCBuiltin_serializeDuration(void *, const void *value, QAVCdrStream *stream, int, int, int, void *) {
    // Read as two words whatever record holds them: both shapes are {32-bit, 32-bit}.
    uint32_t words[2];
    // Copying the octets avoids assuming the alignment or type of the caller's record.
    memcpy(words, value, sizeof(words));
    // A failed first word skips the second; if only the second fails, the call still reports
    // failure.
    return QAVCdrStream_serializeUnsignedLong(stream, words[0]) &&
           QAVCdrStream_serializeUnsignedLong(stream, words[1]);
}

void *DISCBuiltinTopicDataPlugin_createSample(PRESTypePluginEndpointData endpointData) {
    return PRESTypePluginDefaultEndpointData_createSample(endpointData);
}

struct DISCBuiltinKey {
    unsigned char value[16];
};

void *DISCBuiltinTopicDataPlugin_createKey(void) {
    DISCBuiltinKey *key = nullptr;
    // The type passed here fixes the allocation at the 16 octets of the key.
    return QAVOsapiHeap_allocateStructure(&key, DISCBuiltinKey);
}
