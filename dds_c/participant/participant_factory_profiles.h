#pragma once
// The factory's QoS profiles: loading the documents the environment, the working folder and the
// factory QoS name into one tree, and what the factory and its participants read from that tree.
// The public operations are declared in dds_c/dds_qos_profiles.h, included first so that their
// C linkage holds for the redeclaration below.

#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_qos_profiles.h"
#include "dds_c/dds_string_seq.h"
#include "platform/log/log.h"

struct QAVXMLObject;

extern const QAVLogMessageTemplate DDS_PROFILES_LOG_LOADING;      // "ERROR: loading profiles\n"
extern const QAVLogMessageTemplate DDS_PROFILES_LOG_TEXT_s;       // "%s\n"
extern const QAVLogMessageTemplate DDS_PROFILES_LOG_NOT_FOUND_s;  // "ERROR: %s not found\n"
extern const QAVLogMessageTemplate
    DDS_PROFILES_LOG_PROFILE_NOT_FOUND_ss;  // "ERROR: Profile '%s::%s' not found\n"
extern const QAVLogMessageTemplate
    DDS_PROFILES_LOG_LIBRARY_NOT_FOUND_s;  // "ERROR: Profile library '%s' not found\n"

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profilesI(DDS_DomainParticipantFactory *factory,
                                                             DDS_Boolean reload);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_default_participant_qos(
    DDS_DomainParticipantFactory *factory, DDS_DomainParticipantQos *qos);

// The four sources of the loading sequence, in its order; each runs under the factory mutex and
// adds to the factory's tree. A source with nothing to read succeeds.
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_resource_dirI(
    DDS_DomainParticipantFactory *factory);
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_env_varI(
    DDS_DomainParticipantFactory *factory);
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_current_dirI(
    DDS_DomainParticipantFactory *factory);
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_policyI(
    DDS_DomainParticipantFactory *factory);
// Each URL through the URL loader, a missing file an error.
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_url_sequenceI(
    DDS_DomainParticipantFactory *factory, const DDS_StringSeq *urls);
// All the strings, in order, as one document.
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_string_sequenceI(
    DDS_DomainParticipantFactory *factory, const DDS_StringSeq *strings);
// URLs separated by ';'.
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_url_listI(
    DDS_DomainParticipantFactory *factory, const char *text);
// One URL: "[a|b|...]" (the first element that names an existing file, string URLs read on the
// way), "file://path", "str://\"<xml text>\"" or a plain path. *found becomes 1 when the URL named
// a file that exists. Only files and in-line text are read: no other scheme is fetched.
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles_from_url_groupI(
    DDS_DomainParticipantFactory *factory, int *found, const char *url, DDS_Boolean report_missing);

// The factory mutex (recursive); 0, or 1 after "!take mutex" / "!give mutex".
int DDS_DomainParticipantFactory_lockI(DDS_DomainParticipantFactory *factory);
int DDS_DomainParticipantFactory_unlockI(DDS_DomainParticipantFactory *factory);
// The loaded "qos_library" of that name, or NULL. Requires: the factory mutex.
QAVXMLObject *DDS_DomainParticipantFactory_lookup_qos_libraryI(DDS_DomainParticipantFactory *factory,
                                                               const char *library);
// library::element when the library is a QoS library and the element a profile or QoS element, or
// the library a type library and the element a type; else NULL. Requires: the factory mutex.
QAVXMLObject *DDS_DomainParticipantFactory_lookup_library_elementI(DDS_DomainParticipantFactory *factory,
                                                                   const char *library, const char *element);
