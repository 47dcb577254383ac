#pragma once
/* The domain participant's operations: reading back its QoS, registering the data types its
 * topics use, deleting the publishers, subscribers and topics it made, content-filtered topics,
 * its listener, its clock, liveliness and discovery peers. C99 and C++.
 *
 * Operations that create, delete or register refuse to run from inside a listener callback
 * that forbids them (DDS_RETCODE_ILLEGAL_OPERATION, or NULL).
 *
 * A type is registered by name with a type plug-in, the presentation layer's table of the
 * type's operations (PRESTypePlugin), which this header names as an incomplete record; C++
 * callers complete it with wire/cdr/type_plugin.h. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_participant.h"
#include "dds_c/dds_builtin_publication.h"
#include "dds_c/dds_builtin_subscription.h"
#include "dds_c/dds_builtin_topic.h"
#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_publisher.h"
#include "dds_c/dds_sequence.h"
#include "dds_c/dds_status.h"
#include "dds_c/dds_subscriber.h"
#include "dds_c/dds_topic.h"
#include "dds_c/dds_topic_qos.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PRESTypePlugin;
struct DDS_StringSeq;
struct DDS_Time_t;

/* The participant hears what the listeners of its topics, publishers and subscribers (and their
 * writers and readers) do not take by their masks. Copied by value; all NULL: no listener. */
typedef struct DDS_DomainParticipantListener {
    DDS_TopicListener as_topiclistener;
    DDS_PublisherListener as_publisherlistener;
    DDS_SubscriberListener as_subscriberlistener;
} DDS_DomainParticipantListener;

#define DDS_DomainParticipantListener_INITIALIZER \
    { DDS_TopicListener_INITIALIZER, DDS_PublisherListener_INITIALIZER, DDS_SubscriberListener_INITIALIZER }

/* The longest topic or content-filtered topic name a participant accepts. */
#define DDS_DOMAINPARTICIPANT_TOPIC_NAME_MAX_LENGTH 255
/* The most expression parameters a content-filtered topic takes. */
#define DDS_CONTENTFILTEREDTOPIC_PARAMETERS_MAX 100

/* The longest type name a participant accepts. */
#define DDS_DOMAINPARTICIPANT_TYPE_NAME_MAX_LENGTH 255

/* The participant as an entity: DDS_Entity_enable enables it (a participant made by a factory
 * whose QoS has entity_factory.autoenable_created_entities FALSE starts disabled). NULL for
 * NULL. */
DDS_Entity *DDS_DomainParticipant_as_entity(DDS_DomainParticipant *self);

/* A publisher, subscriber or topic of the participant; qos may be the kind's default sentinel
 * (DDS_PUBLISHER_QOS_DEFAULT, ...: the participant's default, for a topic the default for its
 * name). Enabled at once when the participant is enabled and its QoS's
 * entity_factory.autoenable_created_entities is TRUE. NULL (logged) for a NULL participant or
 * QoS, a listener without the callbacks of its mask, an inconsistent or unsupported QoS, a call
 * from a listener callback that forbids it, or an entity that cannot be made or enabled. A topic
 * also needs a name of at most DDS_DOMAINPARTICIPANT_TOPIC_NAME_MAX_LENGTH characters that is not
 * a built-in topic's, and a type registered with the participant. Delete each with the
 * participant's delete operation of its kind (or DDS_DomainParticipant_delete_contained_entities). */
DDS_Publisher *DDS_DomainParticipant_create_publisher(DDS_DomainParticipant *self,
                                                      const DDS_PublisherQos *qos,
                                                      const DDS_PublisherListener *listener,
                                                      DDS_StatusMask mask);
DDS_Subscriber *DDS_DomainParticipant_create_subscriber(DDS_DomainParticipant *self,
                                                        const DDS_SubscriberQos *qos,
                                                        const DDS_SubscriberListener *listener,
                                                        DDS_StatusMask mask);
DDS_Topic *DDS_DomainParticipant_create_topic(DDS_DomainParticipant *self, const char *topic_name,
                                              const char *type_name, const DDS_TopicQos *qos,
                                              const DDS_TopicListener *listener, DDS_StatusMask mask);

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

/* Deletes a publisher of the participant; its writers must be gone. A NULL publisher is no
 * error (DDS_RETCODE_OK). DDS_RETCODE_BAD_PARAMETER for a NULL participant;
 * DDS_RETCODE_PRECONDITION_NOT_MET for a publisher of another participant or one that still has
 * writers; DDS_RETCODE_ILLEGAL_OPERATION from within the publisher's own listener callback. */
DDS_ReturnCode_t DDS_DomainParticipant_delete_publisher(DDS_DomainParticipant *self, DDS_Publisher *p);

/* A topic description over related_topic whose readers see only the samples for which the
 * filter filter_name (a class registered with the participant) is true. The parameters (at most
 * DDS_CONTENTFILTEREDTOPIC_PARAMETERS_MAX) are copied. NULL for a NULL argument, a name longer
 * than DDS_DOMAINPARTICIPANT_TOPIC_NAME_MAX_LENGTH, an empty expression of the built-in filters
 * "DDSSQL" and "DDSSTRINGMATCH", a related topic of another participant, an unknown filter or an
 * expression the filter does not compile. Delete it with
 * DDS_DomainParticipant_delete_contentfilteredtopic before its related topic. */
DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
    DDS_DomainParticipant *self, const char *name, DDS_Topic *related_topic, const char *filter_expression,
    const struct DDS_StringSeq *expression_parameters, const char *filter_name);
/* The same with the SQL filter "DDSSQL". */
DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic(
    DDS_DomainParticipant *self, const char *name, DDS_Topic *related_topic, const char *filter_expression,
    const struct DDS_StringSeq *expression_parameters);
/* A NULL topic is no error. DDS_RETCODE_ILLEGAL_OPERATION for a content-filtered topic of another
 * participant; DDS_RETCODE_PRECONDITION_NOT_MET while readers use it. */
DDS_ReturnCode_t DDS_DomainParticipant_delete_contentfilteredtopic(DDS_DomainParticipant *self,
                                                                   DDS_ContentFilteredTopic *topic);
/* Multi-topics are not supported: always NULL. */
DDS_MultiTopic *DDS_DomainParticipant_create_multitopic(DDS_DomainParticipant *self, const char *name,
                                                        const char *type_name,
                                                        const char *subscription_expression,
                                                        const struct DDS_StringSeq *expression_parameters);
/* DDS_RETCODE_UNSUPPORTED (DDS_RETCODE_NOT_ENABLED on a participant not yet enabled). */
DDS_ReturnCode_t DDS_DomainParticipant_delete_multitopic(DDS_DomainParticipant *self,
                                                         DDS_MultiTopic *multitopic);

/* Deletes every writer, reader, publisher, subscriber, content-filtered topic and topic of the
 * participant, the implicit publisher and subscriber with them. DDS_RETCODE_ILLEGAL_OPERATION from
 * a listener callback; on a presentation failure what could not be deleted stays. */
DDS_ReturnCode_t DDS_DomainParticipant_delete_contained_entities(DDS_DomainParticipant *self);

/* The time of the participant's external clock: the system clock unless the property
 * "dds.clock.external_clock" names others (a ','-separated list of "monotonic", "realtime" and
 * "system"; the first the process has wins). DDS_RETCODE_ERROR when no named clock exists. */
DDS_ReturnCode_t DDS_DomainParticipant_get_current_time(DDS_DomainParticipant *self,
                                                        struct DDS_Time_t *current_time);
/* Asserts the liveliness of the participant and of its writers with manual-by-participant
 * liveliness. DDS_RETCODE_NOT_ENABLED before the participant is enabled. */
DDS_ReturnCode_t DDS_DomainParticipant_assert_liveliness(DDS_DomainParticipant *self);

/* Installs a copy of listener (NULL: none) for the statuses of mask; every status bit of mask
 * needs its callback (else DDS_RETCODE_BAD_PARAMETER). May be called at any time. */
DDS_ReturnCode_t DDS_DomainParticipant_set_listener(DDS_DomainParticipant *self,
                                                    const DDS_DomainParticipantListener *listener,
                                                    DDS_StatusMask mask);
/* Copies the installed listener (all NULL for none) into listener. */
DDS_ReturnCode_t DDS_DomainParticipant_get_listenerX(DDS_DomainParticipant *self,
                                                     DDS_DomainParticipantListener *listener);

/* Adds a discovery peer ("[index@]transport://address", the syntax of the discovery QoS's
 * initial peers). DDS_RETCODE_BAD_PARAMETER for a NULL or empty descriptor. */
DDS_ReturnCode_t DDS_DomainParticipant_add_peer(DDS_DomainParticipant *self,
                                                const char *peer_descriptor_string);

/* Changes the participant's QoS (DDS_PARTICIPANT_QOS_DEFAULT: the factory's default participant
 * QoS), before or after enabling. Only what the presentation participant takes changes (user
 * data, the participant name, properties, ...); user_object is kept as it is, whatever qos holds.
 * DDS_RETCODE_BAD_PARAMETER for a NULL argument, DDS_RETCODE_INCONSISTENT_POLICY for an
 * inconsistent record, DDS_RETCODE_IMMUTABLE_POLICY (logged, nothing changed) for a change of
 * exclusive_area, database, the remote participant allocation increment or the built-in transport
 * mask, default_unicast, the GUID prefix identifiers, the service's resource limits, a
 * participant_id other than -1 or the index in use, the discovery multicast receive addresses or
 * max_partitions. */
DDS_ReturnCode_t DDS_DomainParticipant_set_qos(DDS_DomainParticipant *self,
                                               const DDS_DomainParticipantQos *qos);
/* set_qos with the participant QoS of library_name::profile_name (NULL names: the participant's
 * defaults); an element that is neither a profile nor a participant QoS gives the built-in default
 * participant QoS. DDS_RETCODE_ERROR when the profile is not loaded. Holds the factory's lock. */
DDS_ReturnCode_t DDS_DomainParticipant_set_qos_with_profile(DDS_DomainParticipant *self,
                                                            const char *library_name,
                                                            const char *profile_name);

/* Discovery forgets the remote participant (with everything it owns), topic, publication or
 * subscription of handle and ignores what it announces from then on. DDS_RETCODE_BAD_PARAMETER
 * for a NULL or invalid handle, DDS_RETCODE_NOT_ENABLED before enabling, DDS_RETCODE_ERROR when
 * the presentation layer refuses. */
DDS_ReturnCode_t DDS_DomainParticipant_ignore_participant(DDS_DomainParticipant *self,
                                                          const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DomainParticipant_ignore_topic(DDS_DomainParticipant *self,
                                                    const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DomainParticipant_ignore_publication(DDS_DomainParticipant *self,
                                                          const DDS_InstanceHandle_t *handle);
DDS_ReturnCode_t DDS_DomainParticipant_ignore_subscription(DDS_DomainParticipant *self,
                                                           const DDS_InstanceHandle_t *handle);

/* The handles of the remote participants (topics; remote writers and readers, with
 * include_contained_entities also the participant's own) discovery knows. An owned sequence
 * grows as needed; a loaned one is filled to its maximum and then DDS_RETCODE_OUT_OF_RESOURCES
 * with the handles that fit. DDS_RETCODE_NOT_ENABLED before enabling. A participant's handle
 * equals the key of its built-in participant sample. */
DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_participants(
    DDS_DomainParticipant *self, DDS_InstanceHandleSeq *participant_handles);
DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_topics(DDS_DomainParticipant *self,
                                                             DDS_InstanceHandleSeq *topic_handles);
DDS_ReturnCode_t DDS_DomainParticipant_get_publications(DDS_DomainParticipant *self,
                                                        DDS_InstanceHandleSeq *publication_handles,
                                                        DDS_Boolean include_contained_entities);
DDS_ReturnCode_t DDS_DomainParticipant_get_subscriptions(DDS_DomainParticipant *self,
                                                         DDS_InstanceHandleSeq *subscription_handles,
                                                         DDS_Boolean include_contained_entities);
/* The built-in sample of a discovered participant, read from discovery's tables into the
 * caller's initialized sample; its key equals the handle. DDS_RETCODE_BAD_PARAMETER for a NULL,
 * invalid or non-participant handle, DDS_RETCODE_PRECONDITION_NOT_MET when discovery does not
 * know the participant (any more). */
DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_participant_data(
    DDS_DomainParticipant *self, DDS_ParticipantBuiltinTopicData *participant_data,
    const DDS_InstanceHandle_t *participant_handle);
/* The built-in sample of a discovered topic (a handle of get_discovered_topics) into the caller's
 * initialized sample, whose key is the handle. DDS_RETCODE_UNSUPPORTED for a topic only others
 * have made (its names are filled), DDS_RETCODE_PRECONDITION_NOT_MET for a handle of no topic. */
DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_topic_data(DDS_DomainParticipant *self,
                                                                 DDS_TopicBuiltinTopicData *topic_data,
                                                                 const DDS_InstanceHandle_t *topic_handle);
/* The built-in sample of a remote writer (reader) by its handle (of get_publications,
 * get_subscriptions) into the caller's initialized sample; its key is the handle's GUID.
 * DDS_RETCODE_PRECONDITION_NOT_MET when discovery knows no such endpoint (any more); a failed
 * read may leave the sample partly filled. Not from a listener of the participant's entities. */
DDS_ReturnCode_t DDS_DomainParticipant_get_publication_data(DDS_DomainParticipant *self,
                                                            DDS_PublicationBuiltinTopicData *publication_data,
                                                            const DDS_InstanceHandle_t *publication_handle);
DDS_ReturnCode_t DDS_DomainParticipant_get_subscription_data(
    DDS_DomainParticipant *self, DDS_SubscriptionBuiltinTopicData *subscription_data,
    const DDS_InstanceHandle_t *subscription_handle);
/* The participant's own key. DDS_RETCODE_ERROR for a NULL participant. */
DDS_ReturnCode_t DDS_DomainParticipant_get_builtin_topic_key(DDS_DomainParticipant *self,
                                                             DDS_BuiltinTopicKey_t *key);

/* The participant's publishers (subscribers, user topics), the implicit ones included. An owned
 * sequence grows as needed; a loaned one is filled to its maximum, then
 * DDS_RETCODE_OUT_OF_RESOURCES. DDS_RETCODE_ILLEGAL_OPERATION from a listener that forbids it. */
DDS_ReturnCode_t DDS_DomainParticipant_get_publishers(DDS_DomainParticipant *self,
                                                      DDS_PublisherSeq *publishers);
DDS_ReturnCode_t DDS_DomainParticipant_get_subscribers(DDS_DomainParticipant *self,
                                                       DDS_SubscriberSeq *subscribers);
DDS_ReturnCode_t DDS_DomainParticipant_get_topics(DDS_DomainParticipant *self, DDS_TopicSeq *topics);
/* The participant's topic of that name, waiting up to timeout for one to be created; NULL when
 * none appears, for a NULL argument, and at once on a participant not yet enabled. */
DDS_Topic *DDS_DomainParticipant_find_topic(DDS_DomainParticipant *self, const char *topic_name,
                                            const DDS_Duration_t *timeout);
/* The topic, content-filtered topic or built-in topic of that name (a built-in topic is created
 * on first lookup), or NULL; NULL (logged) for the names discovery keeps for itself. */
DDS_TopicDescription *DDS_DomainParticipant_lookup_topicdescription(DDS_DomainParticipant *self,
                                                                    const char *topic_name);
/* The publisher, subscriber, topic, data writer or data reader of the participant with that key,
 * or NULL (also for the participant's own key). */
DDS_Entity *DDS_DomainParticipant_lookup_entity(DDS_DomainParticipant *self,
                                                const DDS_BuiltinTopicKey_t *key);
/* TRUE when handle is an entity of the participant (not the participant itself). */
DDS_Boolean DDS_DomainParticipant_contains_entity(DDS_DomainParticipant *self,
                                                  const DDS_InstanceHandle_t *handle);

#ifdef __cplusplus
}
#endif
