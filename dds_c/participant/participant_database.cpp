// The participant's database part.
//
// The cleanup thread is the active database's: it starts with the database and ends only
// after a shutdown request once the database holds no table and no area any more, which can
// take a while (the presentation participant's tables go with its own cleanup passes). Its
// last act gives the shutdown semaphore, on which prefinalize waits with the QoS's
// shutdown_timeout; a participant whose database does not empty in time is not deleted.
//
// The cleanup callback is installed only once the presentation participant exists: its data
// is written before the function, so the thread never calls it without a participant. The
// participant is replaced (by NULL before its deletion, while the thread still runs) under the
// listener's mutex, which the callback holds for a whole pass: a pass never reads the pointer
// twice, and none is still inside a participant whose replacement returned.

#include "dds_c/participant/participant_database.h"

#include "dds_c/qos/thread_settings_presentation.h"
#include "dds_c/types/dds_log.h"
#include "dds_c/types/presentation_conversions.h"
#include "platform/osapi/heap.h"
#include "pres/participant/lifecycle.h"

namespace {

template <typename... Arguments>
void DDSDatabase_logError(const char *methodName, const QAVLogMessageTemplate *messageTemplate,
                          Arguments... arguments) {
    DDSLog_logIf(DDS_SUBMODULE_MASK_DOMAIN, QAVLog_LEVEL_ERROR, methodName, messageTemplate, arguments...);
}

const QAVLogMessageTemplate DDS_DATABASE_LOG_IMMUTABLE_POLICY_s = {
    0x020F3520, "ERROR: Trying to change immutable policy %s\n"};

// ---- the listener's callbacks (on the cleanup thread) ----

void DDS_DomainParticipantDatabase_onShutdown(QAVEventActiveDatabase *activeDatabase, void *parameter,
                                              REDAWorker *worker) {
    DDS_DomainParticipantDatabaseListener *listener = (DDS_DomainParticipantDatabaseListener *)parameter;
    if (QAVOsapiSemaphore_give(listener->shutdown_semaphore) != QAVOsapiSemaphore_STATUS_OK) {
        DDSDatabase_logError("DDS_DomainParticipantDatabase_onShutdown", &DDS_LOG_FAILURE_s,
                             "give semaphore");
    }
    QAVEventActiveDatabaseThreadListener *outer = listener->outer;
    if (outer != NULL && outer->onThreadStopped != NULL) {
        outer->onThreadStopped(activeDatabase, outer->onThreadStoppedParam, worker);
    }
}

void DDS_DomainParticipantDatabase_onStarted(QAVEventActiveDatabase *activeDatabase, void *parameter,
                                             REDAWorker *worker) {
    const DDS_DomainParticipantDatabaseListener *listener =
        (const DDS_DomainParticipantDatabaseListener *)parameter;
    QAVEventActiveDatabaseThreadListener *outer = listener->outer;
    if (outer != NULL && outer->onThreadStarted != NULL) {
        outer->onThreadStarted(activeDatabase, outer->onThreadStartedParam, worker);
    }
}

// The participant is read and cleaned up under the listener's mutex: the deleting thread clears
// it under the same mutex before the participant goes.
void DDS_DomainParticipantDatabase_onCleanup(QAVEventActiveDatabaseThreadListener *parent,
                                             REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDatabase_onCleanup";
    const DDS_DomainParticipantDatabaseListener *listener =
        (const DDS_DomainParticipantDatabaseListener *)parent;
    if (QAVOsapiSemaphore_take(listener->presentation_mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        DDSDatabase_logError(METHOD_NAME, &DDS_LOG_TAKE_MUTEX_FAILURE);
        return;
    }
    if (listener->presentation != NULL) {
        PRESParticipant_cleanup(listener->presentation, worker);
    }
    if (QAVOsapiSemaphore_give(listener->presentation_mutex) != QAVOsapiSemaphore_STATUS_OK) {
        DDSDatabase_logError(METHOD_NAME, &DDS_LOG_GIVE_MUTEX_FAILURE);
    }
}

void DDSDatabase_deleteListener(DDS_DomainParticipantDatabaseListener *listener) {
    if (listener != NULL) {
        QAVOsapiSemaphore_delete(listener->presentation_mutex);
        QAVOsapiHeap_freeStructure(listener);
    }
}

// ---- initialization steps ----

DDS_DomainParticipantDatabaseListener *DDSDatabase_newListener(DDS_DomainParticipantDatabase *database) {
    DDS_DomainParticipantDatabaseListener *listener = NULL;
    if (QAVOsapiHeap_allocateStructure(&listener, DDS_DomainParticipantDatabaseListener) == NULL) {
        return NULL;
    }
    listener->parent.onThreadStopped = DDS_DomainParticipantDatabase_onShutdown;
    listener->parent.onThreadStoppedParam = listener;
    listener->parent.onThreadStarted = DDS_DomainParticipantDatabase_onStarted;
    listener->parent.onThreadStartedParam = listener;
    listener->parent.onCleanup = NULL;
    listener->presentation = NULL;
    listener->presentation_mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, NULL);
    if (listener->presentation_mutex == NULL) {
        QAVOsapiHeap_freeStructure(listener);
        return NULL;
    }
    listener->outer = database->create_data;
    listener->shutdown_semaphore = database->shutdown_semaphore;
    return listener;
}

// The name of the first piece that could not be made, NULL when all were.
const char *DDSDatabase_makePieces(DDS_DomainParticipantDatabase *database,
                                   const QAVEventActiveDatabaseProperty *property,
                                   REDAExclusiveArea *databaseArea, REDAWorkerFactory *workerFactory,
                                   QAVOsapiThreadFactory *threadFactory, REDAWorker *worker) {
    database->timer = QAVEventSmartTimer_new();
    if (database->timer == NULL) {
        return "timer";
    }
    database->shutdown_semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, NULL);
    if (database->shutdown_semaphore == NULL) {
        return "semaphore";
    }
    database->listener = DDSDatabase_newListener(database);
    if (database->listener == NULL) {
        return "DDS_DomainParticipantDatabaseListener";
    }
    database->active_database =
        QAVEventActiveDatabase_new(workerFactory, databaseArea, database->timer, &database->listener->parent,
                                   property, threadFactory, worker);
    if (database->active_database == NULL) {
        return "active database";
    }
    return NULL;
}

// ---- prefinalize steps ----

// The thread sets its state a moment after it was started; a shutdown can only be asked of a
// running thread. Waits (at most timeout) while the thread has not yet set it.
int32_t DDSDatabase_waitForThreadStart(const QAVEventActiveDatabase *activeDatabase,
                                       const QAVClockTime *timeout) {
    const QAVClockTime pause = {0, QAVClockTime_FRACTION_PER_MILLISECOND};
    const uint32_t limit = QAVClockTime_toMilliseconds(timeout);
    uint32_t waited = 0;
    int32_t state = QAVEventActiveDatabase_getState(activeDatabase);
    while (state == QAVEventActiveDatabase_STATE_CREATED && waited < limit) {
        QAVOsapiThread_sleep(&pause);
        waited += QAVOsapiThread_getSleepMilliseconds(&pause);
        state = QAVEventActiveDatabase_getState(activeDatabase);
    }
    return state;
}

// The current policy, from the defaults with what the active database holds and the stored
// shutdown timeout, into a record the caller finalizes.
DDS_ReturnCode_t DDSDatabase_currentPolicy(const DDS_DomainParticipantDatabase *database,
                                           DDS_DatabaseQosPolicy *policy) {
    DDS_DatabaseQosPolicy_get_default(policy);
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (database->active_database != NULL) {
        QAVEventActiveDatabaseProperty property;
        QAVEventActiveDatabase_getProperty(database->active_database, &property);
        result = DDS_DatabaseQosPolicy_from_presentation_qos_policy(policy, &property);
    }
    policy->shutdown_timeout = database->shutdown_timeout;
    return result;
}

}  // namespace

int DDS_DomainParticipantDatabase_initialize(DDS_DomainParticipantDatabase *database, int32_t domainId,
                                             int32_t identity, int32_t indexGiven,
                                             const DDS_DatabaseQosPolicy *qos,
                                             REDAExclusiveArea *databaseArea,
                                             REDAWorkerFactory *workerFactory,
                                             QAVEventActiveDatabaseThreadListener *createData,
                                             QAVOsapiThreadFactory *threadFactory, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDatabase_initialize";
    *database = DDS_DomainParticipantDatabase{};
    database->shutdown_timeout = qos->shutdown_timeout;
    database->create_data = createData;
    // The QoS was checked for consistency, so the conversion has nothing to refuse; a CPU it
    // could not place would only be missing from the thread's affinity.
    QAVEventActiveDatabaseProperty property = QAVEventActiveDatabaseProperty_DEFAULT;
    DDS_DatabaseQosPolicy_to_presentation_qos_policy(qos, &property, domainId, identity, indexGiven ? 1 : 0);
    const char *failed =
        DDSDatabase_makePieces(database, &property, databaseArea, workerFactory, threadFactory, worker);
    if (failed != NULL) {
        DDSDatabase_logError(METHOD_NAME, &DDS_LOG_CREATE_FAILURE_s, failed);
        DDS_DomainParticipantDatabase_finalize(database, worker);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return 0;
}

void DDS_DomainParticipantDatabase_set_presentation(DDS_DomainParticipantDatabase *database,
                                                    PRESParticipant *participant) {
    DDS_DomainParticipantDatabaseListener *listener = database->listener;
    if (listener == NULL) {
        return;
    }
    if (QAVOsapiSemaphore_take(listener->presentation_mutex, NULL) != QAVOsapiSemaphore_STATUS_OK) {
        DDSDatabase_logError("DDS_DomainParticipantDatabase_set_presentation", &DDS_LOG_TAKE_MUTEX_FAILURE);
        return;
    }
    listener->presentation = participant;
    QAVOsapiSemaphore_give(listener->presentation_mutex);
    // The running cleanup thread reads the function: published after the mutex it takes.
    __atomic_store_n(&listener->parent.onCleanup, &DDS_DomainParticipantDatabase_onCleanup, __ATOMIC_RELEASE);
}

DDS_ReturnCode_t DDS_DomainParticipantDatabase_prefinalize(DDS_DomainParticipantDatabase *database,
                                                           REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDatabase_prefinalize";
    if (database->active_database == NULL) {
        return DDS_RETCODE_OK;
    }
    QAVClockTime timeout;
    DDS_Duration_to_clock_time(&database->shutdown_timeout, &timeout);
    // A thread already asked to stop (an earlier call that timed out) or already ended is
    // only waited for.
    const int32_t state = DDSDatabase_waitForThreadStart(database->active_database, &timeout);
    if (state != QAVEventActiveDatabase_STATE_SHUTTING_DOWN &&
        state != QAVEventActiveDatabase_STATE_STOPPED &&
        !QAVEventActiveDatabase_shutdown(database->active_database, worker)) {
        DDSDatabase_logError(METHOD_NAME, &DDS_LOG_FAILURE_s, "shut down database");
        return DDS_RETCODE_ERROR;
    }
    if (QAVOsapiSemaphore_take(database->shutdown_semaphore, &timeout) != QAVOsapiSemaphore_STATUS_OK) {
        DDSDatabase_logError(METHOD_NAME, &DDS_LOG_FAILURE_s, "database shutdown timeout");
        return DDS_RETCODE_TIMEOUT;
    }
    // Given back so that a repeated call, after the thread is gone, finds it given.
    QAVOsapiSemaphore_give(database->shutdown_semaphore);
    return DDS_RETCODE_OK;
}

int DDS_DomainParticipantDatabase_finalize(DDS_DomainParticipantDatabase *database, REDAWorker *worker) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDatabase_finalize";
    int result = 0;
    if (database->active_database != NULL) {
        if (!QAVEventActiveDatabase_delete(database->active_database, worker)) {
            DDSDatabase_logError(METHOD_NAME, &DDS_LOG_DELETE_FAILURE_s, "database");
            result = 1;
            // A thread that still runs sleeps on the timer and calls the listener: neither may
            // go before it.
            if (QAVEventActiveDatabase_getState(database->active_database) !=
                QAVEventActiveDatabase_STATE_STOPPED) {
                return result;
            }
        }
        database->active_database = NULL;
    }
    DDSDatabase_deleteListener(database->listener);
    database->listener = NULL;
    QAVOsapiSemaphore_delete(database->shutdown_semaphore);
    database->shutdown_semaphore = NULL;
    QAVEventSmartTimer_delete(database->timer);
    database->timer = NULL;
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantDatabase_get_qos(const DDS_DomainParticipantDatabase *database,
                                                       DDS_DatabaseQosPolicy *qos, REDAWorker *) {
    DDS_DatabaseQosPolicy current;
    DDS_ReturnCode_t result = DDSDatabase_currentPolicy(database, &current);
    if (DDS_DatabaseQosPolicy_copy(qos, &current) == NULL && result == DDS_RETCODE_OK) {
        result = DDS_RETCODE_OUT_OF_RESOURCES;
    }
    DDS_DatabaseQosPolicy_finalize(&current);
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipantDatabase_set_qos(const DDS_DomainParticipantDatabase *database,
                                                       const DDS_DatabaseQosPolicy *qos, REDAWorker *) {
    const char *const METHOD_NAME = "DDS_DomainParticipantDatabase_set_qos";
    DDS_DatabaseQosPolicy current;
    DDSDatabase_currentPolicy(database, &current);
    current.shutdown_timeout = qos->shutdown_timeout;
    current.shutdown_cleanup_period = qos->shutdown_cleanup_period;
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    if (!DDS_DatabaseQosPolicy_is_equalI(&current, qos)) {
        DDSDatabase_logError(METHOD_NAME, &DDS_DATABASE_LOG_IMMUTABLE_POLICY_s, "database");
        result = DDS_RETCODE_IMMUTABLE_POLICY;
    } else if (DDS_Duration_compare(&qos->shutdown_timeout, &database->shutdown_timeout) != 0) {
        DDSDatabase_logError(METHOD_NAME, &DDS_DATABASE_LOG_IMMUTABLE_POLICY_s, "database.shutdown_timeout");
        result = DDS_RETCODE_IMMUTABLE_POLICY;
    }
    DDS_DatabaseQosPolicy_finalize(&current);
    return result;
}
