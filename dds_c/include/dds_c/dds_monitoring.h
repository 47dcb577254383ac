#pragma once
/* What a monitoring library provides. C99 and C++.
 *
 * A participant whose property QoS holds "qav.monitor.library" (the library's bare name, loaded
 * through the system loader's paths, or an absolute path; a relative path with a slash is
 * refused) and "qav.monitor.create_function" (the exported create function's name) is
 * monitored. The library is loaded, and its create function called, once per process for all
 * participants that name it; the instance is deleted and the library unloaded when the last of
 * them is deleted. Each participant attaches at creation, reports its events and those of its
 * entities through notify, and detaches when it is deleted. The calls come from whichever thread
 * performs the operation concerned. */

#include "dds_c/dds_basic.h"
#include "dds_c/dds_entity.h"
#include "dds_c/dds_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What attach and detach return on success; anything else is a failure of the participant
 * operation (its creation or deletion). */
#define DDS_MONITORING_STATUS_OK 2

/* Event codes: entity kind * 256 + event * 16 + phase (1 before the operation, 0 after). */
#define DDS_MONITORING_PARTICIPANT_ENABLE 0x10
#define DDS_MONITORING_PARTICIPANT_SET_QOS 0x20
#define DDS_MONITORING_PARTICIPANT_DELETE_CONTAINED_ENTITIES 0x41
#define DDS_MONITORING_TOPIC_CREATE 0x100
#define DDS_MONITORING_TOPIC_ENABLE 0x110
#define DDS_MONITORING_TOPIC_SET_QOS 0x120
#define DDS_MONITORING_TOPIC_DELETE 0x131
#define DDS_MONITORING_PUBLISHER_CREATE 0x200
#define DDS_MONITORING_PUBLISHER_ENABLE 0x210
#define DDS_MONITORING_PUBLISHER_SET_QOS 0x220
#define DDS_MONITORING_PUBLISHER_DELETE 0x231
#define DDS_MONITORING_PUBLISHER_DELETE_CONTAINED_ENTITIES 0x241
#define DDS_MONITORING_SUBSCRIBER_CREATE 0x300
#define DDS_MONITORING_SUBSCRIBER_ENABLE 0x310
#define DDS_MONITORING_SUBSCRIBER_SET_QOS 0x320
#define DDS_MONITORING_SUBSCRIBER_DELETE 0x331
#define DDS_MONITORING_SUBSCRIBER_DELETE_CONTAINED_ENTITIES 0x341
#define DDS_MONITORING_DATAWRITER_CREATE 0x400
#define DDS_MONITORING_DATAWRITER_ENABLE 0x410
#define DDS_MONITORING_DATAWRITER_SET_QOS 0x420
#define DDS_MONITORING_DATAWRITER_DELETE 0x431
#define DDS_MONITORING_DATAREADER_CREATE 0x500
#define DDS_MONITORING_DATAREADER_ENABLE 0x510
#define DDS_MONITORING_DATAREADER_SET_QOS 0x520
#define DDS_MONITORING_DATAREADER_DELETE 0x531
/* The pair events, reported with the local data writer or data reader as the entity. A
 * writer-locator pair is a writer and a destination it sends to: extra points at the locator.
 * A matching pair is a local endpoint and a remote one it matched: extra points at the remote
 * endpoint's GUID (the prefix's three words, then the entity id, in host order). Extra is good
 * for the call only. */
#define DDS_MONITORING_WRITER_LOCATOR_PAIR_NEW 0x600
#define DDS_MONITORING_WRITER_LOCATOR_PAIR_DELETE 0x630
#define DDS_MONITORING_MATCHING_PAIR_NEW 0x700
#define DDS_MONITORING_MATCHING_PAIR_DELETE 0x730

typedef struct DDS_MonitoringClass DDS_MonitoringClass;

/* The instance the create function returns begins with these words. */
struct DDS_MonitoringClass {
    void *library_data; /* the library's own; never read by the participant */
    /* Destroys the instance; called once, when the last participant that uses it is deleted.
     * May be NULL. */
    void (*delete_instance)(DDS_MonitoringClass *self);
    /* A handle of the library's for the participant; *status DDS_MONITORING_STATUS_OK on
     * success. */
    void *(*attach)(DDS_Long *status, DDS_MonitoringClass *self, DDS_DomainParticipant *participant);
    /* Returns DDS_MONITORING_STATUS_OK on success. */
    DDS_Long (*detach)(void *handle);
    /* One event: entity is the participant, topic, publisher, subscriber, data writer or data
     * reader concerned; extra is NULL for the events above. */
    void (*notify)(void *handle, DDS_Long code, void *entity, void *extra);
};

/* The function named by "qav.monitor.create_function": the instance, or NULL on failure (the
 * participant is then not created, nor any later one of the process that names the library).
 * reserved is NULL. */
typedef DDS_MonitoringClass *(*DDS_MonitoringClass_CreateFunction)(void *reserved,
                                                                   DDS_DomainParticipantFactory *factory,
                                                                   DDS_ProductVersion_t version);

#ifdef __cplusplus
}
#endif
