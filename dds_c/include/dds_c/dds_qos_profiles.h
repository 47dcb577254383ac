#pragma once
/* QoS profiles: the XML documents the participant factory reads, and the QoS, default names,
 * lists and types that the factory hands out of them. C99 and C++.
 *
 * The factory reads, in this order: VORNHOME's resource file
 * ($VORNHOME/resource/qos_profiles_<version>/xml/VORN_QOS_PROFILES.xml, else the unversioned
 * folder), the ';'-separated list in VORN_QOS_PROFILES, VORN_QOS_PROFILES.xml and then
 * USER_QOS_PROFILES.xml of the working folder, then the factory QoS's profile.url_profile and
 * profile.string_profile. A URL is a file path, "file://path", "str://\"<xml text>\"" or a group
 * "[a|b|...]" that reads its first existing file. Only files and in-line text are read; paths
 * are used exactly as written. Profiles are loaded on first need, and a factory QoS change
 * reloads them. A load that fails keeps the profiles loaded before it. An entry of
 * VORN_QOS_PROFILES that names no readable file (missing, a folder, empty, or with blanks around
 * it, which are part of the name) fails every load until the variable is corrected; one line says
 * which entry and why, once while it stays so. A file may hold at most 64 MiB.
 *
 * In element text (not in attribute values) $(NAME) is replaced by the environment variable
 * NAME, read at each load; NAME is everything between "$(" and the next ")", blanks included, and
 * "$(" without a later ")" stays as written. An unset variable gives the empty string (with a
 * warning, shown when the XML module's warnings are on). A value is itself expanded, up to 8
 * references deep and 256 references in one text; a variable that refers to itself, a text longer
 * than 2047 characters once expanded, or a name longer than that fails the document with one line
 * that names the variable, the file and the line.
 *
 * Every call may come from any thread; the factory's mutex serializes them. NULL library or
 * profile names select the factory's defaults. A failure before the copy leaves the caller's QoS
 * untouched. Errors: DDS_RETCODE_BAD_PARAMETER for a NULL factory or out record;
 * DDS_RETCODE_ERROR when the profiles cannot be loaded, no default is set or the name is not
 * loaded; DDS_RETCODE_OUT_OF_RESOURCES when a copy cannot be allocated. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_reader_qos.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_topic_qos.h"
#include "dds_c/dds_typecode.h"
#include "dds_c/dds_writer_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the profiles unless they are loaded. DDS_RETCODE_ERROR for any failure to load. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles(DDS_DomainParticipantFactory *self);
/* Reads every source again; the tree loaded before stays when this fails. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_reload_profiles(DDS_DomainParticipantFactory *self);
/* Drops the loaded profiles; the next operation that needs them loads them again. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_profiles(DDS_DomainParticipantFactory *self);

/* The QoS of one entity kind that library::profile gives, copied into qos (initialized by the
 * caller). A qos_profile gives its element of the kind (for the topic name by the elements'
 * topic_filter, then its base profiles) or the built-in default; a QoS element of the kind gives
 * its own QoS whatever the topic; any other element the built-in default. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_participant_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_DomainParticipantQos *qos, const char *library_name,
    const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_publisher_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_PublisherQos *qos, const char *library_name,
    const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_subscriber_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_SubscriberQos *qos, const char *library_name,
    const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datawriter_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_DataWriterQos *qos, const char *library_name,
    const char *profile_name, const char *topic_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datareader_qos_from_profile(
    DDS_DomainParticipantFactory *self, DDS_DataReaderQos *qos, const char *library_name,
    const char *profile_name, const char *topic_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_topic_qos_from_profile(DDS_DomainParticipantFactory *self,
                                                                         DDS_TopicQos *qos,
                                                                         const char *library_name,
                                                                         const char *profile_name,
                                                                         const char *topic_name);
/* The same for no topic: the profile's element of the kind without a topic filter. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_no_topic(
    DDS_DomainParticipantFactory *self, DDS_DataWriterQos *qos, const char *library_name,
    const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_datareader_qos_from_profile_no_topic(
    DDS_DomainParticipantFactory *self, DDS_DataReaderQos *qos, const char *library_name,
    const char *profile_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_topic_qos_from_profile_no_topic(
    DDS_DomainParticipantFactory *self, DDS_TopicQos *qos, const char *library_name,
    const char *profile_name);

/* Copies the factory's default participant QoS into qos (initialized by the caller), loading the
 * profiles first: a profile marked is_default_qos gives that default. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_default_participant_qos(DDS_DomainParticipantFactory *self,
                                                                          DDS_DomainParticipantQos *qos);
/* DDS_RETCODE_INCONSISTENT_POLICY for an inconsistent QoS. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos(
    DDS_DomainParticipantFactory *self, const DDS_DomainParticipantQos *qos);
/* Sets the default participant QoS from library::profile; the setter's code when it refuses it. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos_with_profile(
    DDS_DomainParticipantFactory *self, const char *library_name, const char *profile_name);

/* The default library (a loaded qos_library; NULL clears it) and the default profile (profile
 * NULL clears it; library NULL takes the default library). The names survive reloads. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_library(DDS_DomainParticipantFactory *self,
                                                                  const char *library_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_profile(DDS_DomainParticipantFactory *self,
                                                                  const char *library_name,
                                                                  const char *profile_name);
/* The names the factory holds (owned by it), or NULL. */
const char *DDS_DomainParticipantFactory_get_default_library(DDS_DomainParticipantFactory *self);
const char *DDS_DomainParticipantFactory_get_default_profile(DDS_DomainParticipantFactory *self);
const char *DDS_DomainParticipantFactory_get_default_profile_library(DDS_DomainParticipantFactory *self);

/* The names of the loaded qos_library elements, of the qos_profile elements of a library (NULL:
 * the default profile's library) and of the type libraries, in document order, into the
 * caller's sequence (length 0 first). An owned sequence gets copies; a loaned one receives each
 * name in the string lent in its element, which must be long enough
 * (DDS_RETCODE_OUT_OF_RESOURCES otherwise). */
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos_profile_libraries(DDS_DomainParticipantFactory *self,
                                                                        struct DDS_StringSeq *library_names);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos_profiles(DDS_DomainParticipantFactory *self,
                                                               struct DDS_StringSeq *profile_names,
                                                               const char *library_name);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_type_libraries(DDS_DomainParticipantFactory *self,
                                                                 struct DDS_StringSeq *library_names);

/* The type code of a type of an XML type library (NULL library: the default library), owned by
 * the loaded profiles and valid until they are reloaded or unloaded; NULL when there is none. */
DDS_TypeCode *DDS_DomainParticipantFactory_get_typecode_from_type_library(DDS_DomainParticipantFactory *self,
                                                                          const char *library_name,
                                                                          const char *type_name);

#ifdef __cplusplus
}
#endif
