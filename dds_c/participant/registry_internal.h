#pragma once
// The registry's records and list, for the participant code that walks them and for tests.
// C++ only.

#include <cstddef>
#include <cstdint>

#include "dds_c/dds_registry.h"

struct QAVOsapiSemaphore;
struct REDAFastBufferPool;
struct DDS_RegistryRecord;

// The records, newest first. The first record's previous link points at this head.
struct DDS_RegistryList {
    DDS_RegistryRecord *first;
    DDS_RegistryRecord *last;
    int32_t count;
};

// One buffer of the record pool: these fields, then the name's storage of max_name_length + 1
// characters. Under the registry's mutex when it has one.
struct DDS_RegistryRecord {
    DDS_RegistryList *list;
    DDS_RegistryRecord *next;
    void *previous;  // the record before, or the list head for the first record
    char *name;      // points at the record's own storage, set once by the pool's initializer
    void *value;
    int32_t referenceCount;
    DDS_Registry_DestroyFunction destroy;
    void *destroyParam;
    char nameStorage[1];  // really max_name_length + 1 characters
};

// A record's buffer takes the fields above plus the name; on a 64-bit process that is more
// than the 33 bytes of header a 32-bit layout needs.
constexpr size_t DDS_REGISTRY_RECORD_HEADER_SIZE = offsetof(DDS_RegistryRecord, nameStorage);

struct DDS_Registry {
    DDS_RegistryList *list;
    DDS_RegistryProperty property;
    REDAFastBufferPool *recordPool;
    QAVOsapiSemaphore *mutex;  // only when property.thread_safe
};

// The record named name among the first list->count records, NULL when there is none.
// Requires: the caller holds the registry's lock.
DDS_RegistryRecord *DDS_Registry_lookupRecordI(DDS_RegistryList *list, const char *name);
// The record pool's buffer initializer: points the record's name at its storage.
void DDS_Registry_initialize_recordI(void *buffer, void *parameter);
