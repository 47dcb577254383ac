/* A monitoring library for the tests: it records what the participants call, for the test to
 * read back through the functions below (the test opens the same file, so both see one copy of
 * this library's state). Calls come from the participants' threads: a mutex keeps the record. */

#include <pthread.h>
#include <string.h>

#include "dds_c/dds_monitoring.h"

#define RECORDER_MAX_EVENTS 256

typedef struct RecorderCounts {
    int creates;
    int deletes;
    int attaches;
    int detaches;
} RecorderCounts;

static pthread_mutex_t recorder_mutex = PTHREAD_MUTEX_INITIALIZER;
static RecorderCounts recorder_counts;
static DDS_Long recorder_codes[RECORDER_MAX_EVENTS];
static void *recorder_entities[RECORDER_MAX_EVENTS];
/* A matching pair's extra, the remote endpoint's GUID, copied while the call lasts. */
static unsigned char recorder_remotes[RECORDER_MAX_EVENTS][16];
static int recorder_event_count;
/* Each attached participant's handle is its slot here, so the events say whose they are. */
static DDS_DomainParticipant *recorder_participants[8];
static int recorder_participant_count;

static void recorder_delete(DDS_MonitoringClass *self) {
    (void)self;
    pthread_mutex_lock(&recorder_mutex);
    ++recorder_counts.deletes;
    pthread_mutex_unlock(&recorder_mutex);
}

static void *recorder_attach(DDS_Long *status, DDS_MonitoringClass *self,
                             DDS_DomainParticipant *participant) {
    void *handle = NULL;
    (void)self;
    pthread_mutex_lock(&recorder_mutex);
    ++recorder_counts.attaches;
    if (recorder_participant_count < 8) {
        recorder_participants[recorder_participant_count] = participant;
        handle = &recorder_participants[recorder_participant_count++];
    }
    pthread_mutex_unlock(&recorder_mutex);
    *status = handle != NULL ? DDS_MONITORING_STATUS_OK : 1;
    return handle;
}

static DDS_Long recorder_detach(void *handle) {
    (void)handle;
    pthread_mutex_lock(&recorder_mutex);
    ++recorder_counts.detaches;
    pthread_mutex_unlock(&recorder_mutex);
    return DDS_MONITORING_STATUS_OK;
}

static void recorder_notify(void *handle, DDS_Long code, void *entity, void *extra) {
    (void)handle;
    pthread_mutex_lock(&recorder_mutex);
    if (recorder_event_count < RECORDER_MAX_EVENTS) {
        memset(recorder_remotes[recorder_event_count], 0, 16);
        if ((code == DDS_MONITORING_MATCHING_PAIR_NEW || code == DDS_MONITORING_MATCHING_PAIR_DELETE) &&
            extra != NULL) {
            memcpy(recorder_remotes[recorder_event_count], extra, 16);
        }
        recorder_codes[recorder_event_count] = code;
        recorder_entities[recorder_event_count++] = entity;
    }
    pthread_mutex_unlock(&recorder_mutex);
}

static DDS_MonitoringClass recorder_instance = {NULL, recorder_delete, recorder_attach, recorder_detach,
                                                recorder_notify};

static DDS_MonitoringClass *recorder_count_create(DDS_MonitoringClass *instance) {
    pthread_mutex_lock(&recorder_mutex);
    ++recorder_counts.creates;
    pthread_mutex_unlock(&recorder_mutex);
    return instance;
}

DDS_MonitoringClass *vorn_test_monitoring_create(void *reserved, DDS_DomainParticipantFactory *factory,
                                                 DDS_ProductVersion_t version);
DDS_MonitoringClass *vorn_test_monitoring_create(void *reserved, DDS_DomainParticipantFactory *factory,
                                                 DDS_ProductVersion_t version) {
    (void)reserved;
    (void)factory;
    (void)version;
    return recorder_count_create(&recorder_instance);
}

/* A library whose instance cannot be made. */
DDS_MonitoringClass *vorn_test_monitoring_create_fails(void *reserved, DDS_DomainParticipantFactory *factory,
                                                       DDS_ProductVersion_t version);
DDS_MonitoringClass *vorn_test_monitoring_create_fails(void *reserved, DDS_DomainParticipantFactory *factory,
                                                       DDS_ProductVersion_t version) {
    (void)reserved;
    (void)factory;
    (void)version;
    return recorder_count_create(NULL);
}

/* Starts a new record. */
void vorn_test_monitoring_reset(void);
void vorn_test_monitoring_reset(void) {
    pthread_mutex_lock(&recorder_mutex);
    memset(&recorder_counts, 0, sizeof(recorder_counts));
    recorder_event_count = 0;
    recorder_participant_count = 0;
    pthread_mutex_unlock(&recorder_mutex);
}

/* Copies the counts (creates, deletes, attaches, detaches) and up to max events; returns the
 * number of events recorded. */
int vorn_test_monitoring_read(int counts[4], DDS_Long *codes, void **entities, int max);
int vorn_test_monitoring_read(int counts[4], DDS_Long *codes, void **entities, int max) {
    int i;
    int n;
    pthread_mutex_lock(&recorder_mutex);
    counts[0] = recorder_counts.creates;
    counts[1] = recorder_counts.deletes;
    counts[2] = recorder_counts.attaches;
    counts[3] = recorder_counts.detaches;
    n = recorder_event_count;
    for (i = 0; i < n && i < max; ++i) {
        codes[i] = recorder_codes[i];
        entities[i] = recorder_entities[i];
    }
    pthread_mutex_unlock(&recorder_mutex);
    return n;
}

/* Copies the remote GUIDs of up to max events (zero for the events that are no matching pair);
 * returns the number of events recorded. */
int vorn_test_monitoring_read_remotes(unsigned char (*remotes)[16], int max);
int vorn_test_monitoring_read_remotes(unsigned char (*remotes)[16], int max) {
    int i;
    int n;
    pthread_mutex_lock(&recorder_mutex);
    n = recorder_event_count;
    for (i = 0; i < n && i < max; ++i) {
        memcpy(remotes[i], recorder_remotes[i], 16);
    }
    pthread_mutex_unlock(&recorder_mutex);
    return n;
}
