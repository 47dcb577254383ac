#pragma once
// The type plug-ins of the four built-in data types (C++ only, inside the C API's sources).
//
// Each type's table is the presentation layer's PRESTypePlugin with the type's own attach,
// copy, serialization, size and key operations and the default endpoint data's pools. The
// participant data is the default participant data holding the type's size configuration
// (PRESTypePluginBuiltinTypeConfig, with the type code cloned and bounded for the participant);
// the endpoint data is the default endpoint data holding the endpoint's sizes
// (PRESTypePluginEndpointBuiltinTypeConfig). Every buffer of a sample and every limit of
// serialization and deserialization comes from the endpoint's allocation sizes.
//
// Deserialization reads peer data: every length is checked against the endpoint's allocation
// size and against the octets left in the stream before anything is copied.

#include "dds_c/dds_builtin_types.h"
#include "wire/cdr/dds_typecode.h"
#include "wire/cdr/type_plugin.h"

// The type names.
extern const char *const DDS_STRING_TYPE_NAME;       // "DDS::String"
extern const char *const DDS_OCTETS_TYPE_NAME;       // "DDS::Octets"
extern const char *const DDS_KEYEDSTRING_TYPE_NAME;  // "DDS::KeyedString"
extern const char *const DDS_KEYEDOCTETS_TYPE_NAME;  // "DDS::KeyedOctets"

// The static type codes: a struct named after the type name with a "value" member (a string, or
// a sequence of octets) behind a "key" string member for the keyed types. Their bounds are 0;
// a participant's clone gets the participant's maxima. They live for the process.
DDS_TypeCode *DDS_String_get_typecode(void);
DDS_TypeCode *DDS_Octets_get_typecode(void);
DDS_TypeCode *DDS_KeyedString_get_typecode(void);
DDS_TypeCode *DDS_KeyedOctets_get_typecode(void);

// New heap tables of the types (freed with QAVOsapiHeap_freeStructure), NULL when the heap refuses.
PRESTypePlugin *DDS_StringPlugin_new(void);
PRESTypePlugin *DDS_OctetsPlugin_new(void);
PRESTypePlugin *DDS_KeyedStringPlugin_new(void);
PRESTypePlugin *DDS_KeyedOctetsPlugin_new(void);

// The sizes a sample's buffers are allocated with: the endpoint's record (its allocation size and
// allocation key size come first).
typedef PRESTypePluginEndpointBuiltinTypeConfig DDS_BuiltinTypeSizes;

// Allocate the sample's buffers, key first (the octet forms also set the length to 0). FALSE,
// logged, with nothing left allocated when the heap refuses. allocatePointers is not used.
DDS_Boolean DDS_Octets_initialize_exI(DDS_Octets *sample, DDS_Boolean allocatePointers,
                                      const DDS_BuiltinTypeSizes *sizes);
DDS_Boolean DDS_KeyedString_initialize_exI(DDS_KeyedString *sample, DDS_Boolean allocatePointers,
                                           const DDS_BuiltinTypeSizes *sizes);
DDS_Boolean DDS_KeyedOctets_initialize_exI(DDS_KeyedOctets *sample, DDS_Boolean allocatePointers,
                                           const DDS_BuiltinTypeSizes *sizes);

// A heap sample with its buffers (a string sample starts empty), NULL when the heap refuses.
// Destroyed with the type's _destroy_data.
DDS_String *DDS_StringPluginSupport_create_data_exI(DDS_Boolean allocatePointers,
                                                    const DDS_BuiltinTypeSizes *sizes);
DDS_Octets *DDS_OctetsPluginSupport_create_data_exI(DDS_Boolean allocatePointers,
                                                    const DDS_BuiltinTypeSizes *sizes);
DDS_KeyedString *DDS_KeyedStringPluginSupport_create_data_exI(DDS_Boolean allocatePointers,
                                                              const DDS_BuiltinTypeSizes *sizes);
DDS_KeyedOctets *DDS_KeyedOctetsPluginSupport_create_data_exI(DDS_Boolean allocatePointers,
                                                              const DDS_BuiltinTypeSizes *sizes);
// A key holder is a complete sample: only its key is used.
DDS_KeyedString *DDS_KeyedStringPluginSupport_create_key_exI(DDS_Boolean allocatePointers,
                                                             const DDS_BuiltinTypeSizes *sizes);
DDS_KeyedOctets *DDS_KeyedOctetsPluginSupport_create_key_exI(DDS_Boolean allocatePointers,
                                                             const DDS_BuiltinTypeSizes *sizes);
// Free the sample's buffers and the sample; NULL is ignored.
void DDS_StringPluginSupport_destroy_data(DDS_String *sample);
void DDS_OctetsPluginSupport_destroy_data(DDS_Octets *sample);
void DDS_KeyedStringPluginSupport_destroy_data(DDS_KeyedString *sample);
void DDS_KeyedOctetsPluginSupport_destroy_data(DDS_KeyedOctets *sample);

// ---- the slots (each type's table holds its own; the tests call them directly) ----

PRESTypePluginParticipantData DDS_StringPlugin_on_participant_attached(
    void *registrationData, const PRESTypePluginParticipantInfo *participantInfo, int isTopLevel,
    void *containerContext, DDS_TypeCode *typeCode);
PRESTypePluginParticipantData DDS_OctetsPlugin_on_participant_attached(
    void *registrationData, const PRESTypePluginParticipantInfo *participantInfo, int isTopLevel,
    void *containerContext, DDS_TypeCode *typeCode);
PRESTypePluginParticipantData DDS_KeyedStringPlugin_on_participant_attached(
    void *registrationData, const PRESTypePluginParticipantInfo *participantInfo, int isTopLevel,
    void *containerContext, DDS_TypeCode *typeCode);
PRESTypePluginParticipantData DDS_KeyedOctetsPlugin_on_participant_attached(
    void *registrationData, const PRESTypePluginParticipantInfo *participantInfo, int isTopLevel,
    void *containerContext, DDS_TypeCode *typeCode);
// Shared by the four: the clone, the configuration record, the participant data.
void DDS_BuiltinTypePlugin_on_participant_detached(PRESTypePluginParticipantData participantData);

PRESTypePluginEndpointData DDS_StringPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
PRESTypePluginEndpointData DDS_OctetsPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
PRESTypePluginEndpointData DDS_KeyedStringPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
PRESTypePluginEndpointData DDS_KeyedOctetsPlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participantData, const PRESTypePluginEndpointInfo *endpointInfo,
    int isTopLevel, void *containerContext);
// Shared by the four: the endpoint's sizes, then the endpoint data.
void DDS_BuiltinTypePlugin_on_endpoint_detached(PRESTypePluginEndpointData endpointData);

// The copy slots: buffers the destination lacks are allocated with the endpoint's sizes; a source
// that does not fit them is refused.
int DDS_StringPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination, const void *source);
int DDS_OctetsPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination, const void *source);
int DDS_KeyedStringPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                               const void *source);
int DDS_KeyedOctetsPlugin_copy(PRESTypePluginEndpointData endpointData, void *destination,
                               const void *source);

// A participant's clone of a static type code (the type code factory's), NULL on failure, and its
// deletion (NULL ignored).
DDS_TypeCode *DDSBuiltinType_cloneTypeCode(const DDS_TypeCode *typeCode);
void DDSBuiltinType_deleteTypeCode(DDS_TypeCode *typeCode);

// The endpoint's sizes (the record its attach made).
const DDS_BuiltinTypeSizes *DDS_BuiltinTypePlugin_getEndpointSizes(PRESTypePluginEndpointData endpointData);
// The participant's size configuration (with the bounded clone of the type code).
const PRESTypePluginBuiltinTypeConfig *DDS_BuiltinTypePlugin_getParticipantConfig(
    PRESTypePluginParticipantData participantData);

// ---- messages (level error, submodule DDS_SUBMODULE_MASK_BUILTIN_TYPE) ----

extern const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_TEXT_s;            // "%s\n"
extern const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_CREATE_FAILURE_s;  // "ERROR: Failed to create %s\n"
extern const QAVLogMessageTemplate
    DDS_BUILTIN_TYPE_LOG_INITIALIZE_FAILURE_s;  // "ERROR: Failed to initialize %s\n"
extern const QAVLogMessageTemplate DDS_BUILTIN_TYPE_LOG_SERIALIZATION_ERROR_s;  // "serialization error: %s\n"
extern const QAVLogMessageTemplate
    DDS_BUILTIN_TYPE_LOG_DESERIALIZATION_ERROR_s;  // "deserialization error: %s\n"
extern const QAVLogMessageTemplate
    DDS_BUILTIN_TYPE_LOG_INVALID_ENCAPSULATION_d;  // "invalid encapsulation id %d\n"
