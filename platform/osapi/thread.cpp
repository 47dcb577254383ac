// A new thread first takes its start-up semaphore, which its creator gives only
// after it has stored the handle and named the thread; so user code never runs
// in a thread whose record is not complete. The start-up record belongs to the
// new thread from then on, which frees it before calling the user's function.
//
// System call names in the failure messages are those of the kernel services the
// port layer stands in for.

#include "platform/osapi/thread.h"

#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"

namespace {

constexpr const char *QAVOsapiThread_NEW_NAME = "QAVOsapiThread_new";
constexpr const char *QAVOsapiThread_ALLOCATE_NAME = "QAVOsapiThread_allocate";
constexpr const char *QAVOsapiThread_JOIN_NAME = "QAVOsapiThread_join";
constexpr const char *QAVOsapiThreadChild_NEW_NAME = "QAVOsapiThreadChild_new";
constexpr const char *QAVOsapiThreadChild_ON_SPAWNED_NAME = "QAVOsapiThreadChild_onSpawned";
constexpr const char *QAVOsapiThreadChild_SET_PRIORITY_NAME = "QAVOsapiThreadChild_setPriority";
constexpr const char *QAVOsapiThread_SLEEP_NAME = "QAVOsapiThread_sleep";
constexpr const char *QAVOsapiThreadFactory_NEW_NAME = "QAVOsapiThreadFactory_new";

// The sleep every positive duration of at most this many milliseconds gets.
constexpr uint32_t QAVOsapiThread_MIN_SLEEP_MILLISECONDS = 10;

// The single instance that QAVOsapiThread_getTssFactory hands to every caller. The key functions
// take it as an argument but read nothing from it.
QAVOsapiThreadTssFactory QAVOsapiThread_g_tssFactory = {0};

// Logs at error level under the thread submodule. The variable arguments carry the message
// followed by the values it formats.
#define QAVOsapiThread_logError(methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_THREAD, QAVLog_LEVEL_ERROR, methodName, __VA_ARGS__)

// Reports a broken precondition and then runs the log module's hook for it. The calling method
// still returns its own failure value afterwards.
void QAVOsapiThread_logPrecondition(const char *methodName) {
    QAVOsapiThread_logError(methodName, &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
}

// The system priority of a portable one; false for a portable priority outside the table.
bool QAVOsapiThread_systemPriorityOf(int32_t priority, int32_t *outSystemPriority) {
    // Only nine values are accepted. For example, -3 becomes -15, 3 becomes 15, and -2 to 2 pass
    // through as they are, while 7 gives false and leaves the output untouched.
    switch (priority) {
        case -15:
        case -3:
            *outSystemPriority = -15;
            return true;
        case -2:
        case -1:
        case 0:
        case 1:
        case 2:
            *outSystemPriority = priority;
            return true;
        case 3:
        case 15:
            *outSystemPriority = 15;
            return true;
        default:
            return false;
    }
}

// Called by the creator when the system thread could not be started, and otherwise by the new
// thread once it has its semaphore. The semaphore goes first because the record holds the pointer
// to it.
void QAVOsapiThreadChild_free(QAVOsapiThreadChild *child) {
    QAVOsapiSemaphore_delete(child->semaphore);
    QAVOsapiHeap_freeStructure(child);
}

// Releases memory only. A thread that is still joinable has to be detached before this, since its
// handle is lost with the record.
void QAVOsapiThread_free(QAVOsapiThread *thread) {
    QAVOsapiHeap_freeString(thread->name);
    QAVOsapiHeap_freeStructure(thread);
}

}  // namespace

// Sets no field itself. QAVOsapiThread_new later reads name even when the caller gave none, so it
// relies on the allocation for the starting value.
QAVOsapiThread *QAVOsapiThread_allocate(void) {
    QAVOsapiThread *thread = nullptr;
    if (QAVOsapiHeap_allocateStructure(&thread, QAVOsapiThread) == nullptr) {
        QAVOsapiThread_logError(QAVOsapiThread_ALLOCATE_NAME, &QAVLOG_MALLOC_FAILURE_lu,
                                static_cast<unsigned long>(sizeof(QAVOsapiThread)));
        return nullptr;
    }
    return thread;
}

// Builds the start-up record that carries the caller's function and settings across to the new
// thread. It returns NULL with nothing left allocated when either the record or its semaphore
// cannot be made.
QAVOsapiThreadChild *QAVOsapiThreadChild_new(uint32_t options, int32_t priority,
                                             QAVOsapiThreadFunction function, void *parameter) {
    QAVOsapiThreadChild *child = nullptr;
    if (QAVOsapiHeap_allocateStructure(&child, QAVOsapiThreadChild) == nullptr) {
        QAVOsapiThread_logError(QAVOsapiThreadChild_NEW_NAME, &QAVLOG_MALLOC_FAILURE_lu,
                                static_cast<unsigned long>(sizeof(QAVOsapiThreadChild)));
        return nullptr;
    }
    // Created before the other fields are filled, so a failure here has just the bare record to
    // undo.
    child->semaphore = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_BINARY, nullptr);
    if (child->semaphore == nullptr) {
        QAVOsapiThread_logError(QAVOsapiThreadChild_NEW_NAME, &QAVLOG_CREATION_FAILURE_s, "semaphore");
        QAVOsapiHeap_freeStructure(child);
        return nullptr;
    }
    child->options = options;
    child->priority = priority;
    child->function = function;
    child->parameter = parameter;
    return child;
}

// Builds the thread record, its name and the start-up record before starting the system thread, so
// running out of memory is found while no thread exists yet. Each of those failures frees what was
// built so far and returns NULL. The function runs only after the semaphore is given, which is the
// last step. The caller owns the returned record.
QAVOsapiThread *QAVOsapiThread_new(const char *name, int32_t priority, uint32_t options, int32_t stackSize,
                                   const QAVOsapiCpuBitmap *cpuBitmap, QAVOsapiThreadFunction function,
                                   void *parameter) {
    (void)cpuBitmap;
    QAVOsapiThread *thread = QAVOsapiThread_allocate();
    if (thread == nullptr) {
        QAVOsapiThread_logError(QAVOsapiThread_NEW_NAME, &QAVLOG_CREATION_FAILURE_s, "");
        return nullptr;
    }
    if (name != nullptr) {
        // The size counts the terminator that strcpy writes, so the name "rx" asks for 3 bytes.
        if (QAVOsapiHeap_allocateString(&thread->name, strlen(name) + 1) == nullptr) {
            QAVOsapiThread_logError(QAVOsapiThread_NEW_NAME, &QAVLOG_CREATION_FAILURE_s, name);
            QAVOsapiThread_free(thread);
            return nullptr;
        }
        strcpy(thread->name, name);
    }
    QAVOsapiThreadChild *child = QAVOsapiThreadChild_new(options, priority, function, parameter);
    if (child == nullptr) {
        QAVOsapiThread_logError(QAVOsapiThread_NEW_NAME, &QAVLOG_CREATION_FAILURE_s, "child");
        QAVOsapiThread_free(thread);
        return nullptr;
    }
    // The handle is written straight into the record. The new thread enters
    // QAVOsapiThreadChild_onSpawned with the start-up record as its argument and waits there on
    // the semaphore, so the steps below still come before the user's function.
    const int error = QAVPortThread_start(&thread->handle, stackSize, QAVOsapiThreadChild_onSpawned, child);
    if (error != 0) {
        QAVOsapiThread_logError(QAVOsapiThread_NEW_NAME, &QAVLOG_OS_FAILURE_sX, "_beginthread",
                                static_cast<unsigned int>(error));
        // No thread was started to take over the start-up record, so the creator frees both
        // records.
        QAVOsapiThreadChild_free(child);
        QAVOsapiThread_free(thread);
        return nullptr;
    }
    // Set once a system thread really exists: from here on it must be joined or detached exactly
    // once.
    thread->joinable = 1;
    if (thread->name != nullptr) {
        // Only a cosmetic loss when it fails: the full name stays in the record.
        QAVPortThread_setName(thread->handle, thread->name);
    }
    // From here the child record belongs to the new thread.
    if (QAVOsapiSemaphore_give(child->semaphore) != QAVOsapiSemaphore_STATUS_OK) {
        QAVOsapiThread_logError(QAVOsapiThread_NEW_NAME, &QAVLOG_SEMAPHORE_GIVE_FAILURE);
        QAVPortThread_detach(thread->handle);
        QAVOsapiThread_free(thread);
        return nullptr;
    }
    return thread;
}

// Blocks until the thread ends. On success only the joinable mark changes, so the owner still has
// to free the record, for instance through QAVOsapiThreadFactory_defaultDestroyThread, which then
// skips the detach.
int QAVOsapiThread_join(QAVOsapiThread *thread, void **outResult) {
    if (thread == nullptr || thread->joinable == 0) {
        QAVOsapiThread_logPrecondition(QAVOsapiThread_JOIN_NAME);
        return 0;
    }
    const int error = QAVPortThread_join(thread->handle, outResult);
    if (error != 0) {
        QAVOsapiThread_logError(QAVOsapiThread_JOIN_NAME, &QAVLOG_OS_FAILURE_sX, "pthread_join",
                                static_cast<unsigned int>(error));
        return 0;
    }
    // Cleared only after the system call succeeded. After a failed join the record still counts as
    // joinable, so destroying it will detach the thread.
    thread->joinable = 0;
    return 1;
}

// Runs in the new thread: it waits for the creator, applies the priority, frees the start-up
// record and then becomes the user's function, whose result is returned as the thread's exit
// value. It never touches the QAVOsapiThread record, so that one may be freed while the thread is
// still running.
void *QAVOsapiThreadChild_onSpawned(void *argument) {
    auto *child = static_cast<QAVOsapiThreadChild *>(argument);
    if (child == nullptr) {
        QAVOsapiThread_logPrecondition(QAVOsapiThreadChild_ON_SPAWNED_NAME);
        return nullptr;
    }
    if (QAVOsapiSemaphore_take(child->semaphore, nullptr) != QAVOsapiSemaphore_STATUS_OK) {
        QAVOsapiThread_logError(QAVOsapiThreadChild_ON_SPAWNED_NAME, &QAVLOG_SEMAPHORE_TAKE_FAILURE);
        return nullptr;
    }
    // Done here rather than by the creator because the call acts on the calling thread. The result
    // is ignored: a rejected priority such as 7 is logged and the function still runs.
    QAVOsapiThreadChild_setPriority(child->priority);
    int32_t systemPriority = 0;
    // The priority is converted again because an unknown one must not reach the system call. With
    // priority 3 the request is made at 15; with 0 the step above changes nothing, yet real-time
    // scheduling is still asked for, at 0.
    if ((child->options & DDS_THREAD_SETTINGS_REALTIME_PRIORITY) != 0 &&
        QAVOsapiThread_systemPriorityOf(child->priority, &systemPriority)) {
        const int error = QAVPortThread_setRealtimePriority(systemPriority);
        if (error != 0) {
            // Real-time scheduling needs a privilege; without it the thread runs as usual.
            QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_THREAD, QAVLog_LEVEL_WARNING,
                         QAVOsapiThreadChild_ON_SPAWNED_NAME, &QAVLOG_OS_FAILURE_sX, "pthread_setschedparam",
                         static_cast<unsigned int>(error));
        }
    }
    // Copied out first, because the record is gone by the time the function is called.
    const QAVOsapiThreadFunction function = child->function;
    void *const parameter = child->parameter;
    QAVOsapiThreadChild_free(child);
    return function(parameter);
}

// Affects the calling thread only. An unknown priority is reported as a broken precondition and
// changes nothing.
int QAVOsapiThreadChild_setPriority(int32_t priority) {
    int32_t systemPriority = 0;
    if (!QAVOsapiThread_systemPriorityOf(priority, &systemPriority)) {
        QAVOsapiThread_logPrecondition(QAVOsapiThreadChild_SET_PRIORITY_NAME);
        return 0;
    }
    // The default means "leave as is" and makes no system call, so passing 0 after an earlier 2
    // does not bring the old priority back.
    if (systemPriority == 0) {
        return 1;
    }
    const int error = QAVPortThread_setPriority(systemPriority);
    if (error != 0) {
        QAVOsapiThread_logError(QAVOsapiThreadChild_SET_PRIORITY_NAME, &QAVLOG_OS_FAILURE_sX,
                                "SetThreadPriority", static_cast<unsigned int>(error));
        return 0;
    }
    return 1;
}

uint32_t QAVOsapiThread_getSleepMilliseconds(const QAVClockTime *duration) {
    // Tested before the sign, so the infinite marker is recognised whatever its numeric value is.
    if (duration == nullptr || duration->sec == QAVClockTime_INFINITE_SEC) {
        return QAVPort_WAIT_FOREVER;
    }
    if (duration->sec < 0) {
        return 0;
    }
    const uint32_t milliseconds = QAVClockTime_toMilliseconds(duration);
    // The fraction counts too: a duration too short to fill one millisecond may convert to 0 and
    // would otherwise turn into a mere yield.
    const bool positive = duration->sec > 0 || duration->frac != 0;
    // Durations that convert to 0, 3 or 10 ms all give 10, while 11 ms stays 11.
    if (positive && milliseconds <= QAVOsapiThread_MIN_SLEEP_MILLISECONDS) {
        return QAVOsapiThread_MIN_SLEEP_MILLISECONDS;
    }
    return milliseconds;
}

// The same zero-length sleep that QAVOsapiThread_sleep makes for a zero or negative duration.
void QAVOsapiThread_yield(void) {
    QAVPortThread_sleep(0);
}

int32_t QAVOsapiThread_getProcessorCount(void) {
    return QAVPortThread_getProcessorCount();
}

int QAVOsapiThread_sleep(const QAVClockTime *duration) {
    const uint32_t milliseconds = QAVOsapiThread_getSleepMilliseconds(duration);
    // The mask and level are checked here because QAVLog_print is given neither. An endless sleep
    // is not logged; its value would print as -1 once cast to int.
    if (milliseconds != QAVPort_WAIT_FOREVER &&
        QAVLog_isEnabled(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_THREAD, QAVLog_LEVEL_PERIODIC)) {
        QAVLog_print("%s: Sleep(%d ms)\n", QAVOsapiThread_SLEEP_NAME, static_cast<int>(milliseconds));
    }
    QAVPortThread_sleep(milliseconds);
    return 1;
}

// Stores both callbacks unchecked, and they are later called without a test, so neither may be
// NULL. The caller owns the factory and releases it with QAVOsapiThreadFactory_delete.
QAVOsapiThreadFactory *QAVOsapiThreadFactory_new(QAVOsapiThreadFactoryCreateThreadFunction createThread,
                                                 QAVOsapiThreadFactoryDestroyThreadFunction destroyThread,
                                                 void *parameter) {
    QAVOsapiThreadFactory *factory = nullptr;
    if (QAVOsapiHeap_allocateStructure(&factory, QAVOsapiThreadFactory) == nullptr) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_THREAD_FACTORY, QAVLog_LEVEL_ERROR,
                     QAVOsapiThreadFactory_NEW_NAME, &QAVOSAPI_HEAP_STRUCTURE_FAILURE_d,
                     static_cast<int>(sizeof(QAVOsapiThreadFactory)));
        return nullptr;
    }
    factory->createThread = createThread;
    factory->destroyThread = destroyThread;
    factory->parameter = parameter;
    return factory;
}

// The factory keeps no list of its threads, so deleting it neither stops nor frees them. Destroy
// them through the factory first, as that call needs its callback.
void QAVOsapiThreadFactory_delete(QAVOsapiThreadFactory *factory) {
    if (factory == nullptr) {
        return;
    }
    *factory = QAVOsapiThreadFactory{};
    QAVOsapiHeap_freeStructure(factory);
}

QAVOsapiThread *QAVOsapiThreadFactory_createThread(QAVOsapiThreadFactory *factory, const char *name,
                                                   int32_t priority, uint32_t options, int32_t stackSize,
                                                   const QAVOsapiCpuBitmap *cpuBitmap,
                                                   QAVOsapiThreadFunction function, void *parameter) {
    // The factory passes itself along, which lets a custom callback reach its own data through
    // factory->parameter.
    return factory->createThread(factory, name, priority, options, stackSize, cpuBitmap, function, parameter);
}

int QAVOsapiThreadFactory_destroyThread(QAVOsapiThreadFactory *factory, QAVOsapiThread *thread) {
    // Keeps NULL away from the callbacks; the default one reads the record without a test.
    if (thread == nullptr) {
        return 0;
    }
    return factory->destroyThread(factory, thread);
}

// No parameter is needed, since both default callbacks ignore the factory they are given.
QAVOsapiThreadFactory *QAVOsapiThreadFactory_newDefault(void) {
    return QAVOsapiThreadFactory_new(QAVOsapiThreadFactory_defaultCreateThread,
                                     QAVOsapiThreadFactory_defaultDestroyThread, nullptr);
}

QAVOsapiThread *QAVOsapiThreadFactory_defaultCreateThread(QAVOsapiThreadFactory *factory, const char *name,
                                                          int32_t priority, uint32_t options,
                                                          int32_t stackSize,
                                                          const QAVOsapiCpuBitmap *cpuBitmap,
                                                          QAVOsapiThreadFunction function, void *parameter) {
    (void)factory;
    return QAVOsapiThread_new(name, priority, options, stackSize, cpuBitmap, function, parameter);
}

// Ends the owner's use of the record, not the thread: one that was not joined runs on. The pointer
// is invalid afterwards, and thread must not be NULL.
int QAVOsapiThreadFactory_defaultDestroyThread(QAVOsapiThreadFactory *factory, QAVOsapiThread *thread) {
    (void)factory;
    if (thread->joinable != 0) {
        // Not waited for: the system reclaims the thread when it ends.
        QAVPortThread_detach(thread->handle);
    }
    QAVOsapiThread_free(thread);
    return 1;
}

QAVOsapiThreadTssFactory *QAVOsapiThread_getTssFactory(void) {
    return &QAVOsapiThread_g_tssFactory;
}

// The port layer reports success as 0. This function and the two after it turn that into 1 for
// success and 0 for failure.
int QAVOsapiThread_createTssKey(QAVOsapiThreadTssKey *outKey, QAVOsapiThreadTssFactory *tssFactory) {
    (void)tssFactory;
    return QAVPortTls_createKey(outKey) == 0 ? 1 : 0;
}

int QAVOsapiThread_deleteTssKey(QAVOsapiThreadTssFactory *tssFactory, QAVOsapiThreadTssKey key) {
    (void)tssFactory;
    return QAVPortTls_deleteKey(key) == 0 ? 1 : 0;
}

// Stores the pointer for the calling thread only; other threads keep their own value under the
// same key.
int QAVOsapiThread_setTssValue(QAVOsapiThreadTssKey key, void *value) {
    return QAVPortTls_setValue(key, value) == 0 ? 1 : 0;
}

void *QAVOsapiThread_getTssValue(QAVOsapiThreadTssKey key) {
    return QAVPortTls_getValue(key);
}
