#pragma once
/* The participant factory: the process's one factory through which participants are created,
 * looked up and deleted, with the factory QoS and the QoS new participants get by default.
 * C99 and C++.
 *
 * Every call may come from any thread; the factory's mutex guards its participant list, its
 * profiles and its QoS. Creating and deleting participants is refused (NULL,
 * DDS_RETCODE_ILLEGAL_OPERATION) from inside a listener callback of the calling thread. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_builtin_topic_key.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_entity_types.h"
#include "dds_c/dds_participant_qos.h"
#include "dds_c/dds_registry.h"
#include "dds_c/dds_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DDS_Long DDS_DomainId_t;

/* The participant's listener; participants are created without one (NULL) until listeners
 * exist. */
struct DDS_DomainParticipantListener;

/* Stands for the factory's default participant QoS; compared by address, never read. */
extern const DDS_DomainParticipantQos DDS_PARTICIPANT_QOS_DEFAULT_RECORD;
#define DDS_PARTICIPANT_QOS_DEFAULT (&DDS_PARTICIPANT_QOS_DEFAULT_RECORD)

/* The process's factory, made on the first call; NULL when it cannot be made. It lives until
 * DDS_DomainParticipantFactory_finalize_instance deletes it. */
DDS_DomainParticipantFactory *DDS_DomainParticipantFactory_get_instance(void);
/* Deletes the process's factory, and with its last user the process-wide parts (workers,
 * threads, type plug-ins) it kept; the next DDS_DomainParticipantFactory_get_instance makes a new
 * one. DDS_RETCODE_OK, also when there is none; DDS_RETCODE_PRECONDITION_NOT_MET, the factory
 * kept and usable, while it still has participants. Call it once every thread is done with the
 * factory: a pointer to it taken before is not valid after. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_finalize_instance(void);

/* A participant of the domain, enabled when the factory QoS's autoenable_created_entities is
 * TRUE. NULL (logged) for a NULL factory or QoS, a listener, an inconsistent QoS, a domain id
 * the QoS's port mapping cannot give ports for, or a layer that cannot be built. The caller
 * deletes it with DDS_DomainParticipantFactory_delete_participant. */
DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const DDS_DomainParticipantQos *qos,
    const struct DDS_DomainParticipantListener *listener, DDS_StatusMask mask);
/* Deletes a participant that holds no publisher, subscriber or topic any more. DDS_RETCODE_OK
 * (also for NULL); DDS_RETCODE_PRECONDITION_NOT_MET while it holds some (its discovery is
 * stopped by then, it stays usable otherwise); DDS_RETCODE_ILLEGAL_OPERATION from a listener
 * callback that forbids it. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory *self,
                                                                 DDS_DomainParticipant *participant);
/* The newest participant of the domain that is not one of the middleware's own, or NULL. */
DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant(DDS_DomainParticipantFactory *self,
                                                                       DDS_DomainId_t domain_id);
/* The participant whose GUID is the key, or NULL. */
DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant_by_builtin_topic_key(
    DDS_DomainParticipantFactory *self, const DDS_BuiltinTopicKey_t *key);

/* Copies the factory QoS into qos (initialized by the caller). */
DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos(DDS_DomainParticipantFactory *self,
                                                      DDS_DomainParticipantFactoryQos *qos);
/* DDS_RETCODE_INCONSISTENT_POLICY for an inconsistent QoS; DDS_RETCODE_IMMUTABLE_POLICY, the
 * QoS unchanged, when resource_limits.max_objects_per_thread changes once participants were
 * created in the process. A changed profile policy reloads the profiles. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_set_qos(DDS_DomainParticipantFactory *self,
                                                      const DDS_DomainParticipantFactoryQos *qos);
/* DDS_PARTICIPANT_QOS_DEFAULT restores the built-in defaults. DDS_RETCODE_INCONSISTENT_POLICY
 * for an inconsistent QoS. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos(
    DDS_DomainParticipantFactory *self, const DDS_DomainParticipantQos *qos);
/* The default library and profile names the factory holds (owned by it), or NULL. */
const char *DDS_DomainParticipantFactory_get_default_library(DDS_DomainParticipantFactory *self);
const char *DDS_DomainParticipantFactory_get_default_profile(DDS_DomainParticipantFactory *self);
const char *DDS_DomainParticipantFactory_get_default_profile_library(DDS_DomainParticipantFactory *self);
/* Drops the loaded profiles; the next operation that needs them loads them again. */
DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_profiles(DDS_DomainParticipantFactory *self);
/* Destroys the calling thread's worker, if it has one: call it before a thread that used the
 * middleware ends. 0. */
DDS_Long DDS_DomainParticipantFactory_delete_thread_worker(DDS_DomainParticipantFactory *self);
DDS_Registry *DDS_DomainParticipantFactory_get_registry(DDS_DomainParticipantFactory *self);

/* The participant's domain; 0 (logged) for NULL. */
DDS_DomainId_t DDS_DomainParticipant_get_domain_id(DDS_DomainParticipant *self);

#ifdef __cplusplus
}
#endif
