/* Reading, a data type of the example's own: struct { long sensor (the key); long count;
 * long millidegrees; }, and what registers it with a participant. C99 and C++: a C program
 * includes this header and links reading_plugin.cpp's object (compiled as C++: the type plug-in's
 * headers are C++) with the C API; a C++ program uses reading.h, which adds the typed writer and
 * reader. The type code (what discovery announces), the plug-in (the table of functions the
 * middleware calls to make, copy, serialize, deserialize and hash samples and keys) and the
 * registration are in reading_plugin.cpp. */
#ifndef READING_PLUGIN_H
#define READING_PLUGIN_H

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"

typedef struct Reading {
    DDS_Long sensor; /* the key: one instance per sensor */
    DDS_Long count;
    DDS_Long millidegrees;
} Reading;

#ifdef __cplusplus
extern "C" {
#endif

/* "Reading": the type name both sides give the topic. */
const char *Reading_get_type_name(void);
/* Hands Reading's plug-in to the participant under type_name (the participant keeps its own copy
 * of the table); DDS_RETCODE_OK, or the participant's refusal. */
DDS_ReturnCode_t Reading_register_type(DDS_DomainParticipant *participant, const char *type_name);

#ifdef __cplusplus
}

#include "wire/cdr/dds_typecode.h"

struct PRESTypePlugin;
DDS_TypeCode *Reading_get_typecode();
/* A new heap table of the type plug-in, or NULL; freed with ReadingPlugin_delete once registered. */
PRESTypePlugin *ReadingPlugin_new();
void ReadingPlugin_delete(PRESTypePlugin *plugin);
#endif

#endif
