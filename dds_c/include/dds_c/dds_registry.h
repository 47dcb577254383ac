#pragma once
/* The participant factory's registry of named, reference-counted values, and the version
 * records of the product, the C API and the core library. C99 and C++.
 *
 * A registry record is made by the first DDS_Registry_addRecord of its name, whose create
 * function makes the value; later additions of the name share that value and count one more
 * reference. The value is destroyed by the DDS_Registry_removeRecord that releases the last
 * reference. A thread-safe registry runs the create and destroy functions under its mutex, so
 * a value is made once per name even when several threads add it at the same time. */

#include "dds_c/dds_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Growth of the pool the records come from: the first block, the most records (-1 no limit),
 * the largest growth step (-1 keeps doubling), then the pool's three flags (multi-threaded
 * access, zeroed buffers, growth limits ignored). */
typedef struct DDS_RegistryRecordPoolProperty {
    DDS_Long initial;
    DDS_Long maximal;
    DDS_Long increment;
    DDS_Long multi_threaded_access;
    DDS_Long zero_buffer_content;
    DDS_Long growth_limits_ignored;
} DDS_RegistryRecordPoolProperty;

/* The creation attributes of the registry's mutex. */
typedef struct DDS_RegistryMutexProperty {
    DDS_Long reserved;
    DDS_Long initial_count;
} DDS_RegistryMutexProperty;

/* Copied into the registry at creation. */
typedef struct DDS_RegistryProperty {
    DDS_Long max_name_length; /* characters of the longest name, without the terminator */
    DDS_Long thread_safe;     /* 1: every operation runs under the registry's mutex */
    DDS_RegistryRecordPoolProperty record_pool;
    DDS_RegistryMutexProperty mutex;
} DDS_RegistryProperty;

/* The participant factory's registry property: names of up to 128 characters, thread-safe,
 * an unbounded record pool. DDS_Registry_new with a NULL property uses the same values. */
extern const DDS_RegistryProperty DDS_REGISTRY_PROPERTY_DEFAULT;

typedef struct DDS_Registry DDS_Registry;

/* Makes the value of a new record; whatever it returns (also NULL) becomes the value. */
typedef void *(*DDS_Registry_CreateFunction)(const char *name, void *create_param);
/* Destroys the value when its record's last reference is removed. */
typedef void (*DDS_Registry_DestroyFunction)(const char *name, void *value, void *destroy_param);

/* Results of DDS_Registry_removeRecord. */
#define DDS_REGISTRY_RECORD_RELEASED 1
#define DDS_REGISTRY_RECORD_NOT_FOUND 2

/* The registry, or NULL when some part of it cannot be made. ok (may be NULL) is set to 1 or 0. */
DDS_Registry *DDS_Registry_new(DDS_Boolean *ok, const DDS_RegistryProperty *property);
/* Deletes the registry; records still in it are dropped without their destroy functions.
 * NULL is accepted. Always 1. */
DDS_Boolean DDS_Registry_delete(DDS_Registry *registry);
/* The value of the record named name, made by create(name, create_param) when there is no such
 * record yet; one more reference on it otherwise. 0 with ok 0 when the name is longer than the
 * property's max_name_length or the record cannot be made. ok may be NULL. */
void *DDS_Registry_addRecord(DDS_Boolean *ok, DDS_Registry *registry, const char *name,
                             DDS_Registry_CreateFunction create, void *create_param,
                             DDS_Registry_DestroyFunction destroy, void *destroy_param);
/* Releases one reference on the record named name; the last one destroys the value and the
 * record. DDS_REGISTRY_RECORD_RELEASED, or DDS_REGISTRY_RECORD_NOT_FOUND when no record has
 * that name. */
DDS_Long DDS_Registry_removeRecord(DDS_Registry *registry, const char *name);
/* Take and give the registry's mutex (re-entrant); TRUE on success and always for a registry
 * that is not thread-safe. */
DDS_Boolean DDS_Registry_lock(DDS_Registry *registry);
DDS_Boolean DDS_Registry_unlock(DDS_Registry *registry);

/* The product's version: four octets. */
typedef struct DDS_ProductVersion_t {
    DDS_Char major;
    DDS_Char minor;
    DDS_Char release; /* the release letter */
    DDS_Char revision;
} DDS_ProductVersion_t;

#define DDS_PRODUCTVERSION_MAJOR 4
#define DDS_PRODUCTVERSION_MINOR 5
#define DDS_PRODUCTVERSION_RELEASE 'd'
#define DDS_PRODUCTVERSION_REVISION 0

/* Fills version with this build's product version and returns it. */
DDS_ProductVersion_t *DDS_ProductVersion_get_current(DDS_ProductVersion_t *version);
/* Copies in into out and returns out. */
DDS_ProductVersion_t *DDS_ProductVersion_copy(DDS_ProductVersion_t *out, const DDS_ProductVersion_t *in);

/* The version of a library of the product. */
typedef struct VORN_Config_LibraryVersion_t {
    DDS_Long major;
    DDS_Long minor;
    DDS_Char release; /* the release letter */
    DDS_Long revision;
} VORN_Config_LibraryVersion_t;

/* Process-wide records, filled on first use and never changed afterwards. */
const DDS_ProductVersion_t *VORN_Config_Version_get_product_version(void);
const VORN_Config_LibraryVersion_t *VORN_Config_Version_get_c_api_version(void);
const VORN_Config_LibraryVersion_t *VORN_Config_Version_get_core_version(void);
/* The process-wide version text: the core library's build string, "-", the C API's build
 * string; at most 63 characters. */
const char *VORN_Config_Version_to_string(void);

#ifdef __cplusplus
}
#endif
