#pragma once
// The participant factory record: the root object of the C API. It holds the factory QoS, the
// default participant QoS, the participants it created, the loaded QoS-profile tree with its
// parser and default names, the registry, and the hooks the entity records call. One mutex
// guards the participant list, the profile tree and the default names.

#include <cstdint>

#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/entity/participant_factory_services.h"

struct DDS_DomainParticipantGlobals;
struct DDS_Registry;
struct DDS_XMLParser;
struct QAVOsapiSemaphore;
struct QAVXMLObject;

// A participant's place in its factory's list; it lives inside the participant record. New
// participants are linked at the head, so the newest comes first.
struct DDS_DomainParticipantFactoryNode {
    struct DDS_DomainParticipantFactoryList *list;
    DDS_DomainParticipantFactoryNode *next;
    DDS_DomainParticipantFactoryNode *previous;
    DDS_DomainParticipant *participant;
    int32_t domain_id;
};

struct DDS_DomainParticipantFactoryList {
    DDS_DomainParticipantFactoryNode sentinel;
    DDS_DomainParticipantFactoryNode *last;
    int32_t count;
};

// The finalizer an entity record calls for its wrapper, with the data installed beside it.
struct DDS_EntityFinalizeHook {
    typedef void (*Function)(void *data, void *entity_record, REDAWorker *worker);
    Function finalize;
    void *data;
};

struct DDS_DomainParticipantFactoryImpl {
    int32_t participant_count;  // created and not yet deleted through this factory
    DDS_DomainParticipantFactoryQos qos;
    DDS_DomainParticipantQos default_participant_qos;
    DDS_DomainParticipantFactoryList participant_list;
    QAVOsapiSemaphore *mutex;  // recursive
    DDS_Registry *registry;
    DDS_XMLParser *xml_parser;
    QAVXMLObject *profile_tree;  // NULL until loaded
    char *default_library;
    char *default_profile_library;
    char *default_profile;
    // Data reader, data writer, subscriber, publisher, read condition, topic, content-filtered
    // topic, flow controller, in this order.
    DDS_EntityFinalizeHook entity_finalize_hooks[8];
    DDS_EntityHookRecord hooks;  // the lifecycle hooks; every hook NULL until installed
    int32_t participant_created;
    int32_t spdp_type_plugins_created;
    int32_t sedp_type_plugins_created;
    int32_t worker_factory_obtained;
    DDS_DomainParticipantGlobals *globals;  // NULL: the process's
};
