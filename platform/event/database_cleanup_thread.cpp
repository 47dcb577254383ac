// The cleanup thread sleeps one period on its timer, runs one cleanup pass, and repeats. A
// wake-up of the timer (a shutdown, or an owner that removed records and wants them gone)
// runs a pass at once. The loop ends only when the state has left 1 and a pass reported the
// database empty, so a shutdown never drops removed records that are still to be finalized.
//
// The thread announces its end (state 8, onThreadStopped) under the exclusive area, and
// delete reads the state under the same area; delete then joins the thread before it frees
// the worker and the record the thread was still using on its way out.

#include "platform/event/database_cleanup_thread.h"

#include <cstddef>
#include <cstdio>
#include <new>

#include "platform/log/advlog.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/port/time.h"

// The arguments logged with this template must follow its format in order: a string, then two
// ints. That is why the caller in QAVEventActiveDatabase_new casts the priority and the stack size
// to int.
const QAVLogMessageTemplate QAVEVENT_DATABASE_CLEANUP_STARTING_sdd = {
    0x02066000, "database gc thread starting up: name=%s, priority=%d, stack=%dB\n"};
const QAVLogMessageTemplate QAVEVENT_DATABASE_CLEANUP_COLLECTING_s = {0x02066001, "%s collecting garbage\n"};

static_assert(offsetof(QAVEventActiveDatabase, database) == 0, "the database is the record's first member");

namespace {

// These names are passed as the method argument of the log calls. The helpers above the public
// functions share them too: the shutdown watch logs under the loop's name, since it runs on the
// loop's thread.
constexpr const char *QAVEventActiveDatabase_NEW_NAME = "QAVEventActiveDatabase_new";
constexpr const char *QAVEventActiveDatabase_SHUTDOWN_NAME = "QAVEventActiveDatabase_shutdown";
constexpr const char *QAVEventActiveDatabase_DELETE_NAME = "QAVEventActiveDatabase_delete";
constexpr const char *QAVEventActiveDatabaseThread_LOOP_NAME = "QAVEventActiveDatabaseThread_loop";

// Room for "rDtb%03dp%d" with any two 32-bit numbers.
constexpr size_t QAVEventActiveDatabase_THREAD_NAME_SIZE = 32;

// Fixes the module mask and the submodule for the messages logged through it, so a call gives just
// the level, the method, the template and the template's arguments.
#define QAVEventActiveDatabase_log(level, method, ...) \
    QAVLog_logIf(QAVLog_g_maskEvent, QAVEvent_SUBMODULE_DATABASE_CLEANUP, level, method, __VA_ARGS__)

// Gives an empty string for a missing worker or name, so that a %s in a message never receives
// NULL. The result points into the worker rather than to a copy, so it must not be used after the
// worker is destroyed.
const char *QAVEventActiveDatabase_workerName(const REDAWorker *worker) {
    return (worker != nullptr && worker->name != nullptr) ? worker->name : "";
}

// Logs first, then calls the precondition hook. Callers return a failure themselves straight
// afterwards, so they do not depend on the hook stopping the program.
void QAVEventActiveDatabase_logPrecondition(const char *method) {
    QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, method, &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
}

// Ends the thread and frees the thread's parts; they are NULL afterwards, so that a delete
// that failed on the database can be called again.
void QAVEventActiveDatabase_destroyThread(QAVEventActiveDatabase *activeDatabase) {
    // The order matters: the join comes first because the thread uses its worker up to its last
    // steps, and the factory goes last because it is needed to destroy the thread. A part that was
    // never made is NULL and is skipped, which lets a half-finished creation use this function
    // too.
    QAVOsapiThread *thread = activeDatabase->threadRecord.thread;
    if (thread != nullptr) {
        if (thread->joinable) {
            QAVOsapiThread_join(thread, nullptr);
        }
        QAVOsapiThreadFactory_destroyThread(activeDatabase->threadFactory, thread);
        activeDatabase->threadRecord.thread = nullptr;
    }
    if (activeDatabase->threadRecord.worker != nullptr) {
        REDAWorkerFactory_destroyWorker(activeDatabase->workerFactory, activeDatabase->threadRecord.worker);
        activeDatabase->threadRecord.worker = nullptr;
    }
    // A factory given by the caller is borrowed and stays untouched; the flag is set just for one
    // made by QAVEventActiveDatabase_new.
    if (activeDatabase->threadFactoryCreated) {
        QAVOsapiThreadFactory_delete(activeDatabase->threadFactory);
        activeDatabase->threadFactory = nullptr;
        activeDatabase->threadFactoryCreated = 0;
    }
}

void QAVEventActiveDatabase_free(QAVEventActiveDatabase *activeDatabase) {
    // The record was built with placement new in a block from the heap functions, so its
    // destructor is called by hand before the block is returned. A plain delete would not match
    // that allocation.
    activeDatabase->~QAVEventActiveDatabase();
    QAVOsapiHeap_freeStructure(activeDatabase);
}

// Undoes a creation that failed. Requires: the thread was not started.
void QAVEventActiveDatabase_undoNew(QAVEventActiveDatabase *activeDatabase, REDAWorker *worker) {
    // With no thread to join, this frees just the worker and an owned factory, as far as they were
    // made. The state is not looked at here, so it does not matter how far the creation got.
    QAVEventActiveDatabase_destroyThread(activeDatabase);
    if (activeDatabase->database != nullptr) {
        // Nothing was made in it yet, so the deletion cannot be refused.
        REDADatabase_delete(activeDatabase->database, worker);
    }
    QAVEventActiveDatabase_free(activeDatabase);
}

// Tells, at most every few seconds, that a shutdown is still waiting for the database to be
// emptied: the thread does not stop before that, however long it takes.
struct QAVEventActiveDatabaseShutdownWatch {
    // A flag of its own is needed because 0 is a valid tick count and could not mark a watch that
    // has not begun.
    int started;
    uint32_t startTick;       // ms
    uint32_t lastReportTick;  // ms
};

// Called after a cleanup pass that left the database non-empty during a shutdown. The first call
// just notes the time, so a shutdown that finishes within one reporting period logs no warning.
// Because the check is made once a pass, warnings can be further apart than the period but not
// closer.
void QAVEventActiveDatabase_watchShutdown(QAVEventActiveDatabaseShutdownWatch *watch, const char *name) {
    uint32_t now = QAVPortTime_getTickCount();
    if (!watch->started) {
        watch->started = 1;
        watch->startTick = now;
        watch->lastReportTick = now;
        return;
    }
    const uint32_t periodMs = (uint32_t)QAVEvent_STILL_WAITING_PERIOD_SEC * 1000u;
    // Unsigned subtraction gives the right distance even when the tick count wraps: with a last
    // report at 4294967196 and now at 100, the difference is 200 ms. Comparing the two ticks
    // directly would fail there.
    if (now - watch->lastReportTick >= periodMs) {
        watch->lastReportTick = now;
        // The fixed text takes 54 characters; with a thread name of at most 31 and the terminator
        // that makes 86, within the 96 octets here. A longer name would be cut by snprintf, not
        // overflow.
        char what[QAVEventActiveDatabase_THREAD_NAME_SIZE + 64];
        snprintf(what, sizeof(what), "the tables and areas of the database of %s to be removed", name);
        // The seconds reported count from the first watched pass, not from the previous warning,
        // so successive warnings show a growing total.
        QAVEventActiveDatabase_log(QAVLog_LEVEL_WARNING, QAVEventActiveDatabaseThread_LOOP_NAME,
                                   &QAVEVENT_THREAD_STILL_WAITING_sd, what,
                                   (int)((now - watch->startTick) / 1000u));
    }
}

}  // namespace

// Builds the parts in the order they depend on each other: factory, database, worker, then the
// thread. On a failure undoNew releases what exists and NULL is returned. The timer, listener,
// exclusive area and worker factory are kept by pointer, so they must outlive the record.
QAVEventActiveDatabase *QAVEventActiveDatabase_new(REDAWorkerFactory *workerFactory,
                                                   REDAExclusiveArea *exclusiveArea, QAVEventTimer *timer,
                                                   QAVEventActiveDatabaseThreadListener *threadListener,
                                                   const QAVEventActiveDatabaseProperty *property,
                                                   QAVOsapiThreadFactory *threadFactory, REDAWorker *worker) {
    // The timer is required too: the thread cannot sleep or be woken without one.
    if (workerFactory == nullptr || exclusiveArea == nullptr || timer == nullptr ||
        threadListener == nullptr) {
        QAVEventActiveDatabase_logPrecondition(QAVEventActiveDatabase_NEW_NAME);
        return nullptr;
    }
    const QAVEventActiveDatabaseProperty *settings =
        property != nullptr ? property : &QAVEventActiveDatabaseProperty_DEFAULT;

    QAVEventActiveDatabase *block = nullptr;
    if (QAVOsapiHeap_allocateStructure(&block, QAVEventActiveDatabase) == nullptr) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_NEW_NAME,
                                   &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d, (int)sizeof(QAVEventActiveDatabase));
        return nullptr;
    }
    // undoNew and destroyThread tell what was made by testing for NULL, so the parts must start
    // out NULL before the first step that can fail.
    QAVEventActiveDatabase *activeDatabase = new (block) QAVEventActiveDatabase();
    activeDatabase->state.store(QAVEventActiveDatabase_STATE_STOPPED, std::memory_order_relaxed);
    activeDatabase->threadRecord.activeDatabase = activeDatabase;
    activeDatabase->timer = timer;
    activeDatabase->workerFactory = workerFactory;
    activeDatabase->exclusiveArea = exclusiveArea;
    activeDatabase->threadListener = threadListener;
    // The settings are copied because the thread and getProperty read them later, when the
    // caller's property may be gone.
    activeDatabase->threadSettings = settings->threadSettings;
    activeDatabase->cleanupPeriod = settings->cleanupPeriod;

    activeDatabase->threadFactory = threadFactory;
    if (threadFactory == nullptr) {
        activeDatabase->threadFactory = QAVOsapiThreadFactory_newDefault();
        if (activeDatabase->threadFactory == nullptr) {
            QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_NEW_NAME,
                                       &QAVLOG_CREATION_FAILURE_s, "thread factory");
            QAVEventActiveDatabase_undoNew(activeDatabase, worker);
            return nullptr;
        }
        activeDatabase->threadFactoryCreated = 1;
    }

    activeDatabase->database = REDADatabase_new(workerFactory, exclusiveArea, &settings->database, worker);
    if (activeDatabase->database == nullptr) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_NEW_NAME,
                                   &QAVLOG_CREATION_FAILURE_s, "parent");
        QAVEventActiveDatabase_undoNew(activeDatabase, worker);
        return nullptr;
    }

    char threadName[QAVEventActiveDatabase_THREAD_NAME_SIZE];
    // With numbers 7 and 255, kind 1 gives "rDtb007p255", while any other kind writes the second
    // number in hexadecimal with no separator: "rDtb007ff".
    if (settings->nameKind == 1) {
        snprintf(threadName, sizeof(threadName), "rDtb%03dp%d", (int)settings->nameNumberA,
                 (int)settings->nameNumberB);
    } else {
        snprintf(threadName, sizeof(threadName), "rDtb%03d%x", (int)settings->nameNumberA,
                 (unsigned)settings->nameNumberB);
    }
    // The worker must exist before the thread starts, because the loop reads it from the thread
    // record on entry.
    activeDatabase->threadRecord.worker = REDAWorkerFactory_createWorker(workerFactory, threadName);
    if (activeDatabase->threadRecord.worker == nullptr) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_NEW_NAME,
                                   &QAVLOG_CREATION_FAILURE_s, threadName);
        QAVEventActiveDatabase_undoNew(activeDatabase, worker);
        return nullptr;
    }
    // Set before the thread is created: the new thread stores RUNNING itself, and a store made
    // here afterwards could overwrite it. From now until the loop runs, both shutdown and delete
    // refuse.
    activeDatabase->state.store(QAVEventActiveDatabase_STATE_CREATED, std::memory_order_release);
    const QAVEventThreadSettings *thread = &activeDatabase->threadSettings;
    QAVEventActiveDatabase_log(QAVLog_LEVEL_LOCAL, QAVEventActiveDatabase_NEW_NAME,
                               &QAVEVENT_DATABASE_CLEANUP_STARTING_sdd, threadName, (int)thread->priority,
                               (int)thread->stackSize);

    // The thread may already be running before this assignment is done, so the loop must not read
    // threadRecord.thread. The CPU bitmap is taken from the record's own copy of the settings.
    activeDatabase->threadRecord.thread = QAVOsapiThreadFactory_createThread(
        activeDatabase->threadFactory, threadName, thread->priority, thread->options, thread->stackSize,
        &thread->cpuBitmap, QAVEventActiveDatabaseThread_loop, &activeDatabase->threadRecord);
    if (activeDatabase->threadRecord.thread == nullptr) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_NEW_NAME,
                                   &QAVLOG_CREATION_FAILURE_s, threadName);
        QAVEventActiveDatabase_undoNew(activeDatabase, worker);
        return nullptr;
    }
    return activeDatabase;
}

// Asks the thread to end and returns without waiting for it. The owner has to see the state reach
// STOPPED, or get onThreadStopped, before it calls delete.
int QAVEventActiveDatabase_shutdown(QAVEventActiveDatabase *activeDatabase, REDAWorker *worker) {
    int32_t state = QAVEventActiveDatabase_STATE_RUNNING;
    // The exchange succeeds just from RUNNING, so of two concurrent calls one wins and the other
    // is refused. A call before the loop has started, or after it has ended, is refused as well.
    if (activeDatabase == nullptr ||
        !activeDatabase->state.compare_exchange_strong(state, QAVEventActiveDatabase_STATE_SHUTTING_DOWN,
                                                       std::memory_order_acq_rel)) {
        QAVEventActiveDatabase_logPrecondition(QAVEventActiveDatabase_SHUTDOWN_NAME);
        return 0;
    }
    QAVEventActiveDatabase_log(QAVLog_LEVEL_LOCAL, QAVEventActiveDatabase_SHUTDOWN_NAME,
                               &QAVEVENT_THREAD_SHUTTING_DOWN_s, QAVEventActiveDatabase_workerName(worker));
    // Without the wake-up the thread would notice the new state only after its current sleep. If
    // the wake-up fails, 0 is returned but the state stays SHUTTING_DOWN, so a second call is
    // refused as a precondition failure.
    if (!activeDatabase->timer->wakeup(activeDatabase->timer)) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_SHUTDOWN_NAME,
                                   &QAVLOG_ANY_FAILURE_s, "wake up for garbage collection");
        return 0;
    }
    return 1;
}

// NULL counts as already deleted and succeeds. A return of 0 means the record still exists and the
// caller still owns it.
int QAVEventActiveDatabase_delete(QAVEventActiveDatabase *activeDatabase, REDAWorker *worker) {
    if (activeDatabase == nullptr) {
        return 1;
    }
    if (worker == nullptr) {
        QAVEventActiveDatabase_logPrecondition(QAVEventActiveDatabase_DELETE_NAME);
        return 0;
    }
    // Waiting for the area means that a thread which announced its end inside it has also left it.
    // If the area cannot be entered, nothing has been torn down yet.
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, activeDatabase->exclusiveArea)) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_DELETE_NAME,
                                   &REDA_WORKER_EA_FAILURE_s, QAVEventActiveDatabase_workerName(worker));
        return 0;
    }
    int32_t state = activeDatabase->state.load(std::memory_order_acquire);
    REDAWorker_leaveExclusiveArea(worker, nullptr, activeDatabase->exclusiveArea);
    // State 0 with a thread: started and about to run, so as alive as state 1.
    if (state != QAVEventActiveDatabase_STATE_STOPPED) {
        QAVEventActiveDatabase_logPrecondition(QAVEventActiveDatabase_DELETE_NAME);
        return 0;
    }
    // Runs outside the area, and the join inside it waits for the thread's remaining steps. After
    // this the record has no thread, worker or owned factory, whatever the database deletion below
    // returns.
    QAVEventActiveDatabase_destroyThread(activeDatabase);
    if (activeDatabase->database != nullptr) {
        if (!REDADatabase_delete(activeDatabase->database, worker)) {
            QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabase_DELETE_NAME,
                                       &QAVLOG_DELETION_FAILURE_s, "parent");
            return 0;
        }
        activeDatabase->database = nullptr;
    }
    QAVEventActiveDatabase_free(activeDatabase);
    return 1;
}

// Starts from the defaults and fills in what the record keeps. The naming fields are not kept
// after creation, so they come back with their default values. Neither pointer may be NULL.
void QAVEventActiveDatabase_getProperty(const QAVEventActiveDatabase *activeDatabase,
                                        QAVEventActiveDatabaseProperty *outProperty) {
    *outProperty = QAVEventActiveDatabaseProperty_DEFAULT;
    REDADatabase_getProperty(activeDatabase->database, &outProperty->database);
    outProperty->threadSettings = activeDatabase->threadSettings;
    outProperty->cleanupPeriod = activeDatabase->cleanupPeriod;
}

// A snapshot read without the exclusive area. STOPPED here does not mean the thread has returned,
// since it still logs and leaves the area after storing it; delete's join covers that.
int32_t QAVEventActiveDatabase_getState(const QAVEventActiveDatabase *activeDatabase) {
    return activeDatabase->state.load(std::memory_order_acquire);
}

void *QAVEventActiveDatabaseThread_loop(void *threadRecord) {
    QAVEventActiveDatabaseThread *record = static_cast<QAVEventActiveDatabaseThread *>(threadRecord);
    QAVEventActiveDatabase *activeDatabase = record->activeDatabase;
    REDAWorker *worker = record->worker;
    const char *name = QAVEventActiveDatabase_workerName(worker);
    QAVEventActiveDatabaseThreadListener *listener = activeDatabase->threadListener;

    ADVLOGLogger_setCurrentWorker(worker);
    QAVEventActiveDatabase_log(QAVLog_LEVEL_LOCAL, QAVEventActiveDatabaseThread_LOOP_NAME, &QAVLOG_CREATED_s,
                               name);
    // If the timer does not start, no pass is run and onThreadStarted is not called, but the end
    // below is still announced. A listener can therefore get onThreadStopped without a start
    // before it.
    if (!activeDatabase->timer->start(activeDatabase->timer, name)) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabaseThread_LOOP_NAME,
                                   &QAVLOG_ANY_FAILURE_s, "start timer");
    } else {
        // Stored before the listener is told, so a shutdown requested from onThreadStarted onwards
        // finds the state it needs.
        activeDatabase->state.store(QAVEventActiveDatabase_STATE_RUNNING, std::memory_order_release);
        if (listener->onThreadStarted != nullptr) {
            listener->onThreadStarted(activeDatabase, listener->onThreadStartedParam, worker);
        }
        int complete = 0;
        QAVEventActiveDatabaseShutdownWatch watch = {0, 0, 0};
        char period[QAVEventTime_FORMAT_SIZE];
        QAVEventTime_format(period, &activeDatabase->cleanupPeriod);
        // complete starts at 0, so a pass is attempted even if shutdown comes at once. If the last
        // pass found the database empty and shutdown arrives before this test, the loop ends
        // without another sleep.
        while (!complete || activeDatabase->state.load(std::memory_order_acquire) ==
                                QAVEventActiveDatabase_STATE_RUNNING) {
            QAVEventActiveDatabase_log(QAVLog_LEVEL_PERIODIC, QAVEventActiveDatabaseThread_LOOP_NAME,
                                       &QAVEVENT_THREAD_SLEEPING_ss, name, period);
            // A failed sleep or cleanup ends the thread for good, whatever the state, and it goes
            // straight to the announcement below.
            if (!activeDatabase->timer->sleep(activeDatabase->timer, &activeDatabase->cleanupPeriod)) {
                QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabaseThread_LOOP_NAME,
                                           &QAVLOG_SLEEP_FAILURE_s, period);
                break;
            }
            QAVEventActiveDatabase_log(QAVLog_LEVEL_PERIODIC, QAVEventActiveDatabaseThread_LOOP_NAME,
                                       &QAVEVENT_DATABASE_CLEANUP_COLLECTING_s, name);
            // The owner installs the function while this thread runs, after the data it reads
            // (a participant set later): an acquiring read pairs with that publication.
            const auto onCleanup = __atomic_load_n(&listener->onCleanup, __ATOMIC_ACQUIRE);
            // The owner's function runs before the database's own cleanup in each pass, on this
            // thread and with this thread's worker.
            if (onCleanup != nullptr) {
                onCleanup(listener, worker);
            }
            if (!REDADatabase_cleanup(activeDatabase->database, &complete, worker)) {
                QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabaseThread_LOOP_NAME,
                                           &QAVLOG_ANY_FAILURE_s, "cleanup");
                break;
            }
            // The state is read again because shutdown may have been called during the pass. While
            // records remain, the loop goes back to sleeping a full period between passes unless
            // the timer is woken.
            if (!complete && activeDatabase->state.load(std::memory_order_acquire) !=
                                 QAVEventActiveDatabase_STATE_RUNNING) {
                QAVEventActiveDatabase_watchShutdown(&watch, name);
            }
        }
    }

    // The state must reach 8 even when the area cannot be had, or delete would refuse forever.
    int entered = REDAWorker_enterExclusiveArea(worker, nullptr, activeDatabase->exclusiveArea);
    if (!entered) {
        QAVEventActiveDatabase_log(QAVLog_LEVEL_ERROR, QAVEventActiveDatabaseThread_LOOP_NAME,
                                   &REDA_WORKER_EA_FAILURE_s, name);
    }
    // Called before the state becomes STOPPED, so the record cannot be freed during the callback:
    // delete refuses until the store below. For the same reason the callback itself cannot delete
    // the record.
    if (listener->onThreadStopped != nullptr) {
        listener->onThreadStopped(activeDatabase, listener->onThreadStoppedParam, worker);
    }
    activeDatabase->state.store(QAVEventActiveDatabase_STATE_STOPPED, std::memory_order_release);
    QAVEventActiveDatabase_log(QAVLog_LEVEL_LOCAL, QAVEventActiveDatabaseThread_LOOP_NAME, &QAVLOG_STOPPED_s,
                               name);
    // Leaves the area just if it was entered. When it was not, delete may see STOPPED before these
    // last lines have run, and only its join keeps the worker and the record alive for them.
    if (entered) {
        REDAWorker_leaveExclusiveArea(worker, nullptr, activeDatabase->exclusiveArea);
    }
    return nullptr;
}
