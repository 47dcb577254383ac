#pragma once
/* The domain participant's operations: reading back its QoS, registering the data types its
 * topics use, and deleting the subscribers and topics it made. C99 and C++.
 *
 * A type is registered by name with a type plug-in, the presentation layer's table of the
 * type's operations (PRESTypePlugin), which this header names as an incomplete record; C++
 * callers complete it with wire/cdr/type_plugin.h. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_participant_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PRESTypePlugin;

/* The longest type name a participant accepts. */
#define DDS_DOMAINPARTICIPANT_TYPE_NAME_MAX_LENGTH 255

/* Fills qos (initialized by the caller) with the participant's QoS, gathered from the parts that
 * keep it; its user data, property list and name are first sized to the participant's limits.
 * DDS_RETCODE_BAD_PARAMETER for a NULL argument; DDS_RETCODE_ERROR when the presentation
 * participant's settings cannot be read, qos then holds only what was gathered before them. */
DDS_ReturnCode_t DDS_DomainParticipant_get_qos(DDS_DomainParticipant *self, DDS_DomainParticipantQos *qos);

/* Registers type_plugin under type_name; the participant keeps its own copy of the table.
 * type_data is handed to the plug-in's participant-attached callback. A name registered
 * already stays with its first plug-in and the call succeeds. DDS_RETCODE_BAD_PARAMETER for a
 * NULL argument or a name longer than DDS_DOMAINPARTICIPANT_TYPE_NAME_MAX_LENGTH;
 * DDS_RETCODE_ILLEGAL_OPERATION from a listener callback that forbids it. */
DDS_ReturnCode_t DDS_DomainParticipant_register_type(DDS_DomainParticipant *self, const char *type_name,
                                                     const struct PRESTypePlugin *type_plugin,
                                                     void *type_data);
/* Removes the registration; a name never registered is no error. DDS_RETCODE_ERROR while
 * topics still use the type. */
DDS_ReturnCode_t DDS_DomainParticipant_unregister_type(DDS_DomainParticipant *self, const char *type_name);

/* Deletes a subscriber of the participant; its readers must be gone. A NULL subscriber is no
 * error (DDS_RETCODE_OK). DDS_RETCODE_BAD_PARAMETER for a NULL participant;
 * DDS_RETCODE_PRECONDITION_NOT_MET for a subscriber of another participant or one that still has
 * readers; DDS_RETCODE_ILLEGAL_OPERATION from within the subscriber's own listener callback or
 * one that forbids it. */
DDS_ReturnCode_t DDS_DomainParticipant_delete_subscriber(DDS_DomainParticipant *self, DDS_Subscriber *s);
/* Deletes a topic of the participant that no reader, writer or content-filtered topic uses any
 * more. DDS_RETCODE_BAD_PARAMETER for a NULL participant or topic;
 * DDS_RETCODE_PRECONDITION_NOT_MET for a topic of another participant or one still in use;
 * DDS_RETCODE_ILLEGAL_OPERATION from within the topic's own listener callback or one that forbids
 * it. */
DDS_ReturnCode_t DDS_DomainParticipant_delete_topic(DDS_DomainParticipant *self, DDS_Topic *topic);

#ifdef __cplusplus
}
#endif
