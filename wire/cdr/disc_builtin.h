#pragma once
// Helpers of the built-in discovery types that the presentation layer's own built-in types
// and the writer history share with discovery: they live here, below all three.

#include <cstdint>

#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"

// Frees a structure of the built-in types (a plug-in table, a sample, a key) taken from the
// heap as a structure. NULL is ignored.
void DISCBuiltin_freeStructure(void *structure);

// The octets a parameter header takes at this alignment: the padding to the next multiple of
// 4, plus the 4 octets of the header.
int32_t DISCBuiltin_getParameterHeaderPaddedSize(int32_t alignment);

// A parameter value writer of two 32-bit words in the stream's byte order, the first word
// first: a duration {seconds, fraction}, or a sequence number {high, low}. value points at the
// two words.
int DISCBuiltin_serializeDuration(void *context, const void *value, QAVCdrStream *stream, int flag1,
                                  int flag2, int flag3, void *parameter);

// The create-sample slot shared by the built-in topic types: a sample made through the
// default endpoint data.
void *DISCBuiltinTopicDataPlugin_createSample(PRESTypePluginEndpointData endpointData);

// A new zeroed 16-octet key, freed with DISCBuiltin_freeStructure; NULL when the heap has no
// room.
void *DISCBuiltinTopicDataPlugin_createKey(void);
