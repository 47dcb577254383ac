#pragma once
// The participant factory as far as the entity base needs it: the singleton, the calling
// thread's worker for factory-level work, the hook record the factory calls around enabling,
// creating, deleting and QoS changes of entities, and the wrapper layer's on-delete hooks that
// the entity records' finalizers call. The full factory record gains its
// QoS, profiles and participant list beside these. C++ only, inside the API's sources.

#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/dds_entity.h"

struct DDS_DomainParticipantGlobals;
struct REDAWorker;

// Each before hook's value reaches its after hook; hook_data is passed last to every hook. A
// hook is NULL unless installed. The QoS and listener arguments are the kinds' own records.
struct DDS_EntityHookRecord {
    // Around the factory's creation and deletion of a participant. The creation's after hook gets
    // the participant, NULL when creation failed; the deletion's after hook is called only for a
    // deletion the calling thread was allowed to attempt, with its result.
    void *(*before_create_participant)(DDS_DomainId_t domain_id, const DDS_DomainParticipantQos *qos,
                                       const struct DDS_DomainParticipantListener *listener,
                                       DDS_StatusMask mask, void *hook_data);
    void (*after_create_participant)(DDS_DomainParticipant *participant, void *value, void *hook_data);
    void *(*before_delete_participant)(DDS_DomainParticipant *participant, void *hook_data);
    void (*after_delete_participant)(DDS_DomainParticipant *participant, DDS_ReturnCode_t result, void *value,
                                     void *hook_data);
    void *(*before_enable)(DDS_Entity *entity, void *hook_data);
    void (*after_enable)(DDS_Entity *entity, DDS_ReturnCode_t result, void *value, void *hook_data);
    void *(*before_topic_set_qos)(DDS_Topic *topic, const void *qos, void *hook_data);
    void (*after_topic_set_qos)(DDS_Topic *topic, DDS_ReturnCode_t result, void *value, void *hook_data);
    void *(*before_publisher_set_qos)(DDS_Publisher *publisher, const void *qos, void *hook_data);
    void (*after_publisher_set_qos)(DDS_Publisher *publisher, DDS_ReturnCode_t result, void *value,
                                    void *hook_data);
    void *(*before_publisher_delete_contained_entities)(DDS_Publisher *publisher, void *hook_data);
    void (*after_publisher_delete_contained_entities)(DDS_Publisher *publisher, DDS_ReturnCode_t result,
                                                      void *value, void *hook_data);
    void *(*before_create_datawriter)(DDS_Publisher *publisher, DDS_Topic *topic, const void *qos,
                                      const void *listener, DDS_StatusMask mask, void *hook_data);
    void (*after_create_datawriter)(DDS_DataWriter *writer, void *value, void *hook_data);
    void *(*before_delete_datawriter)(DDS_Publisher *publisher, DDS_DataWriter *writer, void *hook_data);
    void (*after_delete_datawriter)(DDS_Publisher *publisher, DDS_DataWriter *writer, DDS_ReturnCode_t result,
                                    void *value, void *hook_data);
    void *(*before_datawriter_set_qos)(DDS_DataWriter *writer, const void *qos, void *hook_data);
    void (*after_datawriter_set_qos)(DDS_DataWriter *writer, DDS_ReturnCode_t result, void *value,
                                     void *hook_data);
    void *(*before_subscriber_set_qos)(DDS_Subscriber *subscriber, const void *qos, void *hook_data);
    void (*after_subscriber_set_qos)(DDS_Subscriber *subscriber, DDS_ReturnCode_t result, void *value,
                                     void *hook_data);
    void *(*before_subscriber_delete_contained_entities)(DDS_Subscriber *subscriber, void *hook_data);
    void (*after_subscriber_delete_contained_entities)(DDS_Subscriber *subscriber, DDS_ReturnCode_t result,
                                                       void *value, void *hook_data);
    void *(*before_create_datareader)(DDS_Subscriber *subscriber, DDS_TopicDescription *topic,
                                      const void *qos, const void *listener, DDS_StatusMask mask,
                                      void *hook_data);
    void (*after_create_datareader)(DDS_DataReader *reader, void *value, void *hook_data);
    void *(*before_delete_datareader)(DDS_Subscriber *subscriber, DDS_DataReader *reader, void *hook_data);
    void (*after_delete_datareader)(DDS_Subscriber *subscriber, DDS_DataReader *reader,
                                    DDS_ReturnCode_t result, void *value, void *hook_data);
    void *(*before_datareader_set_qos)(DDS_DataReader *reader, const void *qos, void *hook_data);
    void (*after_datareader_set_qos)(DDS_DataReader *reader, DDS_ReturnCode_t result, void *value,
                                     void *hook_data);
    // The participant's deletions of its subscribers and topics: the before hook sees the entity
    // still whole; the after hook gets the result, also of a refused destruction.
    void *(*before_delete_subscriber)(DDS_DomainParticipant *participant, DDS_Subscriber *subscriber,
                                      void *hook_data);
    void (*after_delete_subscriber)(DDS_DomainParticipant *participant, DDS_Subscriber *subscriber,
                                    DDS_ReturnCode_t result, void *value, void *hook_data);
    void *(*before_delete_topic)(DDS_DomainParticipant *participant, DDS_Topic *topic, void *hook_data);
    void (*after_delete_topic)(DDS_DomainParticipant *participant, DDS_Topic *topic, DDS_ReturnCode_t result,
                               void *value, void *hook_data);
    // The participant's creations: the after hook gets the new entity, NULL when creation failed.
    void *(*before_create_publisher)(DDS_DomainParticipant *participant, const void *qos,
                                     const void *listener, DDS_StatusMask mask, void *hook_data);
    void (*after_create_publisher)(DDS_Publisher *publisher, void *value, void *hook_data);
    void *(*before_delete_publisher)(DDS_DomainParticipant *participant, DDS_Publisher *publisher,
                                     void *hook_data);
    void (*after_delete_publisher)(DDS_DomainParticipant *participant, DDS_Publisher *publisher,
                                   DDS_ReturnCode_t result, void *value, void *hook_data);
    void *(*before_create_subscriber)(DDS_DomainParticipant *participant, const void *qos,
                                      const void *listener, DDS_StatusMask mask, void *hook_data);
    void (*after_create_subscriber)(DDS_Subscriber *subscriber, void *value, void *hook_data);
    void *(*before_create_topic)(DDS_DomainParticipant *participant, const char *topic_name,
                                 const char *type_name, const void *qos, const void *listener,
                                 DDS_StatusMask mask, void *hook_data);
    void (*after_create_topic)(DDS_Topic *topic, void *value, void *hook_data);
    void *(*before_delete_contained_entities)(DDS_DomainParticipant *participant, void *hook_data);
    void (*after_delete_contained_entities)(DDS_DomainParticipant *participant, DDS_ReturnCode_t result,
                                            void *value, void *hook_data);
    void *hook_data;
};

// What the wrapper layer hands the record finalizers of the presentation user areas: the
// function that destroys an entity's wrapper object (its context, the wrapper's area, the
// finalizer's argument) and its context. The finalizers take a pointer to one of these first, in
// the form the presentation layer calls its finalizers with (data, record, worker).
struct DDS_EntityOnDeleteHook {
    void (*on_delete)(void *context, void *user_object, REDAWorker *argument);
    void *context;
};

// The factory record itself needs the hook records above.
#include "dds_c/participant/participant_factory.h"  // NOLINT(misc-header-include-cycle)

// The calling thread's worker from the factory's globals, made on first use (the worker factory
// too, for a factory that has its mutex); NULL when neither can be had.
REDAWorker *DDS_DomainParticipantFactory_get_workerI(DDS_DomainParticipantFactory *factory);
// The factory's hook record.
DDS_EntityHookRecord *DDS_DomainParticipantFactory_get_participant_listener(
    DDS_DomainParticipantFactory *factory);
