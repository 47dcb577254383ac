#pragma once
// The factory's operations inside the API: construction and destruction (the C++ API makes its
// own record with them), the mutex, creation of participants in the disabled state, the list of
// participants and the workers.

#include "dds_c/dds_domain_participant_factory.h"
#include "dds_c/participant/participant_factory.h"

struct PRESParticipantFinalizerHooks;
struct PRESPsServiceFinalizeCallbacks;
struct REDAWorkerFactory;

extern const QAVLogMessageTemplate DDS_FACTORY_LOG_WELCOME_s;  // "Welcome to VORN %s\n"
extern const QAVLogMessageTemplate
    DDS_FACTORY_LOG_CREATED_PARTICIPANT_dd;  // "created participant: domain=%d, index=%d\n"
extern const QAVLogMessageTemplate
    DDS_FACTORY_LOG_DELETED_PARTICIPANT_dd;  // "deleted participant: domain=%d, index=%d\n"

// A zero-filled, initialized record holding one reference of the process's globals, or NULL
// (logged). version_text is logged in the welcome line (NULL: the library's version).
DDS_DomainParticipantFactory *DDS_DomainParticipantFactory_newI(const char *version_text);
// 0, or 1 with nothing of the factory's own parts left made.
int DDS_DomainParticipantFactory_initializeI(const char *version_text, DDS_DomainParticipantFactory *factory);
// DDS_RETCODE_PRECONDITION_NOT_MET, the factory intact, while participants of it exist.
DDS_ReturnCode_t DDS_DomainParticipantFactory_deleteI(DDS_DomainParticipantFactory *factory);

// 0, or 1 (logged).
int DDS_DomainParticipantFactory_lockI(DDS_DomainParticipantFactory *factory);
int DDS_DomainParticipantFactory_unlockI(DDS_DomainParticipantFactory *factory);

// A disabled participant; *need_enable (may be NULL) receives the factory's
// autoenable_created_entities. The options go to the layers unchanged (0 from the C API).
// register_types: the built-in topic types and the predefined types; register_filters: the SQL
// and string-match filters.
DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_disabledI(
    DDS_DomainParticipantFactory *factory, DDS_Boolean *need_enable, DDS_DomainId_t domain_id,
    const DDS_DomainParticipantQos *qos, const struct DDS_DomainParticipantListener *listener,
    DDS_StatusMask mask, void *option1, void *option2, void *option3, void *option4,
    DDS_Boolean register_types, DDS_Boolean register_filters);
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_delete_participant_permissionI(
    DDS_DomainParticipantFactory *factory, DDS_DomainParticipant *participant);
void DDS_DomainParticipantFactory_remove_participant_node(DDS_DomainParticipantFactory *factory,
                                                          DDS_DomainParticipant *participant);
// The factory's first participant (in its list's order) that accept takes, called with each under
// the factory's mutex; NULL when none does. The wrapper layer finds its participants by address
// this way, reading nothing of an address that is none of them.
DDS_DomainParticipant *DDS_DomainParticipantFactory_find_participantI(
    DDS_DomainParticipantFactory *factory,
    DDS_Boolean (*accept)(DDS_DomainParticipant *participant, void *data), void *data);
// key: four words, the last the entity id. The participant (entity id 0x1c1) only, until the
// participant can look up its entities.
DDS_Entity *DDS_DomainParticipantFactory_lookup_entity_by_key(DDS_DomainParticipantFactory *factory,
                                                              const DDS_BuiltinTopicKey_t *key);

// The process's worker factory, made with the factory QoS's per-thread limit on the first call;
// *already (may be NULL) tells whether it existed. Marks the factory as having obtained it.
REDAWorkerFactory *DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory *factory,
                                                                    DDS_Boolean *already);
// The wrapper layer's eight on-delete hooks (DDS_EntityOnDeleteHook), in the order topic,
// content-filtered topic, flow controller, publisher, subscriber, data reader, data writer, read
// condition: each kind's finalizer is handed the entry of its kind. NULL removes them all.
void DDS_DomainParticipantFactory_set_callback_dataI(DDS_DomainParticipantFactory *factory, void *data);
// The entity-finalize hooks in the forms the presentation participant (topic, content-filtered
// topic, flow controller; it keeps the address) and the publish/subscribe service (the first
// five) take: views of the factory's own array.
const PRESParticipantFinalizerHooks *DDS_DomainParticipantFactory_get_participant_finalizer_hooksI(
    DDS_DomainParticipantFactory *factory);
const PRESPsServiceFinalizeCallbacks *DDS_DomainParticipantFactory_get_service_finalize_callbacksI(
    DDS_DomainParticipantFactory *factory);
// The globals the factory's participants share.
DDS_DomainParticipantGlobals *DDS_DomainParticipantFactory_get_globalsI(
    DDS_DomainParticipantFactory *factory);
