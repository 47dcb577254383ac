#pragma once
// The active database: a REDADatabase together with the thread that collects its garbage.
// Records and tables that the database only marks as removed are reclaimed by
// REDADatabase_cleanup, which the thread runs once per cleanup period, and at once when its
// timer is woken.
//
// States: 0 created -> 1 running (set by the thread once its timer started) -> 4 shutting
// down (QAVEventActiveDatabase_shutdown) -> 8 stopped (set by the thread under the exclusive
// area as it ends) -> deleted. After a shutdown the thread goes on cleaning, once per period
// and whenever woken, until a cleanup reports that no table and no area is left; only then
// does it stop. While that lasts long it logs QAVEVENT_THREAD_STILL_WAITING_sd every few
// seconds (warning level), since that wait has no time limit.
//
// Locks: the state is written by the thread at its end under the exclusive area and read by
// delete under the same area, so delete sees either a running or a finished thread.

#include <atomic>
#include <cstdint>

#include "platform/event/timer.h"
#include "platform/log/log.h"
#include "platform/osapi/clock.h"
#include "platform/osapi/thread.h"
#include "platform/reda/database.h"
#include "platform/reda/worker.h"

// Messages of the database cleanup thread (module 0x06, submodule 6).
extern const QAVLogMessageTemplate QAVEVENT_DATABASE_CLEANUP_STARTING_sdd;  // 0x02066000
// "database gc thread starting up: name=%s, priority=%d, stack=%dB\n"
extern const QAVLogMessageTemplate
    QAVEVENT_DATABASE_CLEANUP_COLLECTING_s;  // 0x02066001 "%s collecting garbage\n"

constexpr int32_t QAVEventActiveDatabase_STATE_CREATED = 0;
constexpr int32_t QAVEventActiveDatabase_STATE_RUNNING = 1;
constexpr int32_t QAVEventActiveDatabase_STATE_SHUTTING_DOWN = 4;
constexpr int32_t QAVEventActiveDatabase_STATE_STOPPED = 8;

struct QAVEventActiveDatabase;
struct QAVEventActiveDatabaseThreadListener;

// Called on the cleanup thread with its worker.
typedef void (*QAVEventActiveDatabaseThreadFunction)(QAVEventActiveDatabase *activeDatabase, void *parameter,
                                                     REDAWorker *worker);
// Called on the cleanup thread before every cleanup pass.
typedef void (*QAVEventActiveDatabaseCleanupFunction)(QAVEventActiveDatabaseThreadListener *listener,
                                                      REDAWorker *worker);

// Each function may be NULL.
struct QAVEventActiveDatabaseThreadListener {
    QAVEventActiveDatabaseThreadFunction onThreadStopped;  // under the exclusive area
    void *onThreadStoppedParam;
    QAVEventActiveDatabaseThreadFunction onThreadStarted;
    void *onThreadStartedParam;
    QAVEventActiveDatabaseCleanupFunction onCleanup;
};

struct QAVEventActiveDatabaseProperty {
    REDADatabaseProperty database;          // REDA_DATABASE_PROPERTY_DEFAULT
    QAVEventThreadSettings threadSettings;  // {0, 0, 0x12, empty}
    QAVClockTime cleanupPeriod;             // {30, 0}
    // The thread is named "rDtb%03dp%d" with A and B when nameKind is 1, else "rDtb%03d%x".
    int32_t nameNumberA;
    int32_t nameNumberB;
    int32_t nameKind;
};

constexpr QAVEventActiveDatabaseProperty QAVEventActiveDatabaseProperty_DEFAULT = {
    REDA_DATABASE_PROPERTY_DEFAULT, QAVEventThreadSettings_DEFAULT, {30, 0}, 0, 0, 0};

struct QAVEventActiveDatabaseThread {
    QAVEventActiveDatabase *activeDatabase;
    REDAWorker *worker;      // the cleanup thread's; named as the thread
    QAVOsapiThread *thread;  // from the thread factory
};

struct QAVEventActiveDatabase {
    REDADatabase *database;      // first: the participant reaches the database through it
    std::atomic<int32_t> state;  // QAVEventActiveDatabase_STATE_*
    QAVOsapiThreadFactory *threadFactory;
    int32_t threadFactoryCreated;  // 1 when made here (and deleted with the active database)
    QAVEventActiveDatabaseThread threadRecord;
    QAVEventTimer *timer;  // the caller's; woken to run a cleanup at once
    REDAWorkerFactory *workerFactory;
    REDAExclusiveArea *exclusiveArea;  // the database area; guards the end of the thread
    // Not a copy: the record is handed back to onCleanup, so its owner may embed it.
    QAVEventActiveDatabaseThreadListener *threadListener;
    QAVEventThreadSettings threadSettings;
    QAVClockTime cleanupPeriod;
};

// The active database with its thread started (not waited for), or NULL. workerFactory,
// exclusiveArea (the database area), timer and threadListener are required
// ("!precondition\n"); the listener record must outlive the active database. property NULL:
// the defaults; threadFactory NULL: a default factory owned by the active database.
QAVEventActiveDatabase *QAVEventActiveDatabase_new(REDAWorkerFactory *workerFactory,
                                                   REDAExclusiveArea *exclusiveArea, QAVEventTimer *timer,
                                                   QAVEventActiveDatabaseThreadListener *threadListener,
                                                   const QAVEventActiveDatabaseProperty *property,
                                                   QAVOsapiThreadFactory *threadFactory, REDAWorker *worker);

// Only in state 1: "%s shutting down\n" with the worker's name, state 4, the timer woken
// ("!%s\n" "wake up for garbage collection" and 0 when that fails); 1. Otherwise
// "!precondition\n" and 0. Returns without waiting for the thread.
int QAVEventActiveDatabase_shutdown(QAVEventActiveDatabase *activeDatabase, REDAWorker *worker);

// NULL: 1. Refused ("!precondition\n", 0) while the thread runs (states 1 and 4, and 0: the
// thread was started but has not set its state yet). Otherwise
// waits for the thread to have ended, destroys its worker and thread record, deletes an owned
// thread factory and the database (REDADatabase_delete: "!delete %s\n" "parent" and 0 when
// it refuses, the rest of the record then kept for a later call) and frees the record; 1.
int QAVEventActiveDatabase_delete(QAVEventActiveDatabase *activeDatabase, REDAWorker *worker);

// The database's property, the thread settings and the cleanup period (the name fields 0).
void QAVEventActiveDatabase_getProperty(const QAVEventActiveDatabase *activeDatabase,
                                        QAVEventActiveDatabaseProperty *outProperty);

// The state (QAVEventActiveDatabase_STATE_*), read without a lock.
int32_t QAVEventActiveDatabase_getState(const QAVEventActiveDatabase *activeDatabase);

// The cleanup thread's loop; its argument is the active database's thread record.
void *QAVEventActiveDatabaseThread_loop(void *threadRecord);
