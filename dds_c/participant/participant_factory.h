#pragma once
// The participant factory record: the root object of the C API. It holds the factory QoS, the
// default participant QoS, the participants it created, the loaded QoS-profile tree with its
// parser and default names, the registry, and the hooks the entity records call. One mutex
// guards the participant list, the profile tree and the default names.

#include <cstdint>

#include "dds_c/dds_entity.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/entity/participant_factory_services.h"
#include "platform/log/log.h"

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

// A profile file that did not parse, as it was then: its device, inode, size and modification
// time. A load that wants profiles on the way to something else (a participant, a QoS) meets it
// unchanged, it is refused again without parsing it or telling its fault in full again. A file
// whose parse read the environment is not remembered (the environment may have been mended), and
// an explicit load, reload or unload forgets them all: those read every source again.
struct DDS_ProfileFileRefusal {
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modifiedSec;
    int64_t modifiedNsec;
};

constexpr int32_t DDS_PROFILE_FILE_REFUSAL_COUNT = 4;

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
    // The profile files refused lately, newest at refused_profile_file_next - 1 (round).
    DDS_ProfileFileRefusal refused_profile_files[DDS_PROFILE_FILE_REFUSAL_COUNT];
    int32_t refused_profile_file_next;
    // How the failure of the last load was told: DDS_PROFILE_FAILURE_*. Neither the load nor
    // its caller tells it again in full.
    int32_t profile_failure_told;
    // What failed, in a few words ("VORN_QOS_PROFILES entry 2", "the profile file 'a.xml'"), for
    // the short line of each call that fails on a fault told before.
    char profile_fault[160];
    // The fingerprint of the VORN_QOS_PROFILES entry last told to name no readable file (its
    // value, place and reason), 0 for none: a load that meets it again says nothing.
    uint64_t told_env_fault;
};

// How the failure of a profile load was told.
constexpr int32_t DDS_PROFILE_FAILURE_NOT_TOLD = 0;
constexpr int32_t DDS_PROFILE_FAILURE_TOLD_NOW = 1;     // on one line that says where and why
constexpr int32_t DDS_PROFILE_FAILURE_TOLD_BEFORE = 2;  // by an earlier load: profile_fault names it

// Whether the failure of the factory's last profile load was told, now or before (read without
// the factory mutex, as a relaxed atomic).
inline bool DDS_DomainParticipantFactory_profile_failure_toldI(
    const DDS_DomainParticipantFactoryImpl *factory) {
    return __atomic_load_n(&factory->profile_failure_told, __ATOMIC_RELAXED) != DDS_PROFILE_FAILURE_NOT_TOLD;
}

// Forgets the faults told before, so that the next load reads every source again and tells each
// fault in full: for the explicit load, reload and unload operations. Under the factory mutex.
void DDS_DomainParticipantFactory_forget_profile_faultsI(DDS_DomainParticipantFactoryImpl *factory);

// The short line of a call that fails because the profiles could not be loaded: nothing when the
// load told its fault just now, "ERROR: <what> not created: <fault>, see above" when the fault was
// told before, and line (with no argument) when the load told nothing.
void DDS_DomainParticipantFactory_log_profile_failureI(DDS_DomainParticipantFactoryImpl *factory,
                                                       uint32_t submoduleBit, const char *methodName,
                                                       const char *what, const QAVLogMessageTemplate *line);
