#pragma once
// A participant's in-memory database with its cleanup thread (the active database), the
// thread's timer, the semaphore the thread gives when it ends and the listener through which
// the thread runs the presentation participant's periodic cleanup. C++ only, inside the API's
// sources.
//
// The shutdown semaphore is the one hand-over between the cleanup thread and the deleting
// thread: prefinalize asks the thread to stop and waits for it, at most shutdown_timeout.

#include <cstdint>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_thread_qos.h"
#include "platform/event/database_cleanup_thread.h"
#include "platform/event/timer.h"
#include "platform/osapi/semaphore.h"
#include "platform/osapi/thread.h"
#include "platform/reda/worker.h"

struct PRESParticipant;

// What the active database calls. The first five words are the active database's listener
// record, so the cleanup callback finds the rest of this record from the pointer it is given.
struct DDS_DomainParticipantDatabaseListener {
    QAVEventActiveDatabaseThreadListener parent;  // both data words point at this record
    PRESParticipant *presentation;                // the cleanup callback's data; NULL until installed
    // Held by the cleanup callback across its participant's cleanup and by
    // DDS_DomainParticipantDatabase_set_presentation: once the participant is replaced (by NULL
    // before its deletion), no pass still runs in it.
    QAVOsapiSemaphore *presentation_mutex;
    // The creator's own start and stop hooks (onThreadStarted, onThreadStopped), or NULL.
    QAVEventActiveDatabaseThreadListener *outer;
    QAVOsapiSemaphore *shutdown_semaphore;
};

struct DDS_DomainParticipantDatabase {
    QAVEventTimer *timer;                   // a smart timer; the cleanup thread sleeps on it
    QAVOsapiSemaphore *shutdown_semaphore;  // binary; given when the cleanup thread ends
    QAVEventActiveDatabase *active_database;
    QAVEventActiveDatabaseThreadListener *create_data;  // the creator's hooks, or NULL
    DDS_DomainParticipantDatabaseListener *listener;    // heap
    DDS_Duration_t shutdown_timeout;
};

// Makes the timer, the semaphore, the listener and the active database, whose thread starts
// at once named "rDtb%03dp%d" (domain id, identity) when indexGiven, else "rDtb%03d%x".
// threadFactory NULL: the default. 0, or DDS_RETCODE_OUT_OF_RESOURCES with nothing left made.
int DDS_DomainParticipantDatabase_initialize(DDS_DomainParticipantDatabase *database, int32_t domainId,
                                             int32_t identity, int32_t indexGiven,
                                             const DDS_DatabaseQosPolicy *qos,
                                             REDAExclusiveArea *databaseArea,
                                             REDAWorkerFactory *workerFactory,
                                             QAVEventActiveDatabaseThreadListener *createData,
                                             QAVOsapiThreadFactory *threadFactory, REDAWorker *worker);
// From now on every cleanup pass of the thread first runs the participant's cleanup; NULL: none
// does. Waits for a pass that runs the previous participant's cleanup to end, so the previous
// participant may be deleted on return. Call it holding no exclusive area that cleanup enters.
void DDS_DomainParticipantDatabase_set_presentation(DDS_DomainParticipantDatabase *database,
                                                    PRESParticipant *participant);
// Stops the cleanup thread and waits for its end: DDS_RETCODE_OK (also without an active
// database), 1 when the thread cannot be asked to stop, DDS_RETCODE_TIMEOUT when it has not
// ended within shutdown_timeout (a later call waits again).
DDS_ReturnCode_t DDS_DomainParticipantDatabase_prefinalize(DDS_DomainParticipantDatabase *database,
                                                           REDAWorker *worker);
// Deletes the active database, the listener, the semaphore and the timer. 0, or 1 when the
// active database refuses to go; what its thread may still use is then kept for a later call.
// Harmless on a zero-filled record.
int DDS_DomainParticipantDatabase_finalize(DDS_DomainParticipantDatabase *database, REDAWorker *worker);
// The policy in force (qos must be initialized; it keeps its own CPU list buffer).
DDS_ReturnCode_t DDS_DomainParticipantDatabase_get_qos(const DDS_DomainParticipantDatabase *database,
                                                       DDS_DatabaseQosPolicy *qos, REDAWorker *worker);
// Only shutdown_cleanup_period may differ (and has no effect): DDS_RETCODE_OK, else
// DDS_RETCODE_IMMUTABLE_POLICY.
DDS_ReturnCode_t DDS_DomainParticipantDatabase_set_qos(const DDS_DomainParticipantDatabase *database,
                                                       const DDS_DatabaseQosPolicy *qos, REDAWorker *worker);
