/*
 * Wraps pthreads, the Linux scheduler and nanosleep so that failures follow one convention: the
 * error number is returned and also left in a thread-local word, which the last-error getter and
 * setter share. A handle from the start call is later passed to join or detach. A wrapper that
 * succeeds leaves the stored number as it was, so it tells something only right after a failure.
 */
#include "platform/port/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <type_traits>

// Handles and keys go to pthreads without a cast, so a platform where the header's plain integer
// types differ must fail to compile here.
static_assert(std::is_same_v<QAVPortThreadHandle, pthread_t>, "QAVPortThreadHandle must be a pthread_t");
static_assert(std::is_same_v<QAVPortTlsKey, pthread_key_t>, "QAVPortTlsKey must be a pthread_key_t");

namespace {

// One copy per thread: a failure elsewhere cannot overwrite the number this thread is about to
// read.
thread_local int QAVPort_lastError = 0;

// The kernel keeps 16 bytes of a thread's name, the terminating zero included.
constexpr size_t QAVPort_SYSTEM_NAME_LENGTH = 15;

int QAVPort_failWith(int error) {
    QAVPort_lastError = error;
    return error;
}

// Raises first, then rounds up, so the result stays at or above the minimum. With a minimum of
// 16384 and pages of 4096, 20000 gives (20000 + 4095) / 4096 = 5 pages, 20480. The caller has
// refused negative sizes, which the cast would turn into huge ones.
size_t QAVPort_stackSizeFor(int32_t stackSize) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t size = static_cast<size_t>(stackSize);
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) {
        size = static_cast<size_t>(PTHREAD_STACK_MIN);
    }
    return (size + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

int QAVPortThread_start(QAVPortThreadHandle *outHandle, int32_t stackSize, QAVPortThreadEntry entry,
                        void *argument) {
    if (stackSize < 0) {
        return QAVPort_failWith(EINVAL);
    }
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) {
        return QAVPort_failWith(error);
    }
    if (stackSize > 0) {
        error = pthread_attr_setstacksize(&attributes, QAVPort_stackSizeFor(stackSize));
    }
    if (error == 0) {
        pthread_t handle;
        error = pthread_create(&handle, &attributes, entry, argument);
        // The new thread may run before the handle is stored, so its entry must not rely on
        // *outHandle; QAVPortThread_self gives it the same value.
        if (error == 0) {
            *outHandle = handle;
        }
    }
    pthread_attr_destroy(&attributes);
    return error == 0 ? 0 : QAVPort_failWith(error);
}

int QAVPortThread_join(QAVPortThreadHandle handle, void **outResult) {
    const int error = pthread_join(handle, outResult);
    return error == 0 ? 0 : QAVPort_failWith(error);
}

int QAVPortThread_detach(QAVPortThreadHandle handle) {
    const int error = pthread_detach(handle);
    return error == 0 ? 0 : QAVPort_failWith(error);
}

QAVPortThreadHandle QAVPortThread_self(void) {
    return pthread_self();
}

uint32_t QAVPortThread_getId(void) {
    return (uint32_t)gettid();
}

int32_t QAVPortThread_getProcessorCount(void) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

int QAVPortThread_setName(QAVPortThreadHandle handle, const char *name) {
    char systemName[QAVPort_SYSTEM_NAME_LENGTH + 1] = {};
    if (name != nullptr) {
        // strncpy writes no terminator when it copies all 15 characters; the zeroed sixteenth
        // octet supplies it.
        strncpy(systemName, name, QAVPort_SYSTEM_NAME_LENGTH);
    }
    const int error = pthread_setname_np(handle, systemName);
    return error == 0 ? 0 : QAVPort_failWith(error);
}

int QAVPortThread_setPriority(int32_t systemPriority) {
    // Ordinary threads all share SCHED_OTHER; raising a nice value needs privileges
    // that the middleware does not ask for, so the portable priority is kept only
    // as a request.
    (void)systemPriority;
    return 0;
}

int QAVPortThread_setRealtimePriority(int32_t systemPriority) {
    if (systemPriority == 0) {
        return 0;
    }
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (lowest < 0 || highest < lowest) {
        return QAVPort_failWith(EINVAL);
    }
    // -15..15 spread over the whole SCHED_FIFO range, 0 at its middle.
    sched_param parameter{};
    // With a range of 1..99 the middle is 50: 15 adds 15 * 98 / 30 = 49 and gives 99, -15 gives 1,
    // and 2 gives 56.
    parameter.sched_priority = (lowest + highest) / 2 + systemPriority * (highest - lowest) / 30;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
    return error == 0 ? 0 : QAVPort_failWith(error);
}

void QAVPortThread_sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == QAVPort_WAIT_FOREVER) {
        for (;;) {
            // pause returns after a signal handler has run, hence the loop.
            pause();
        }
    }
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in remaining, so the next round sleeps only
    // the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

int QAVPortTls_createKey(QAVPortTlsKey *outKey) {
    pthread_key_t key;
    // No destructor is registered: a value still set when its thread ends is not freed by the key.
    const int error = pthread_key_create(&key, nullptr);
    if (error != 0) {
        return QAVPort_failWith(error);
    }
    *outKey = key;
    return 0;
}

int QAVPortTls_deleteKey(QAVPortTlsKey key) {
    const int error = pthread_key_delete(key);
    return error == 0 ? 0 : QAVPort_failWith(error);
}

int QAVPortTls_setValue(QAVPortTlsKey key, void *value) {
    const int error = pthread_setspecific(key, value);
    return error == 0 ? 0 : QAVPort_failWith(error);
}

void *QAVPortTls_getValue(QAVPortTlsKey key) {
    return pthread_getspecific(key);
}

int QAVPort_getLastError(void) {
    return QAVPort_lastError;
}

void QAVPort_setLastError(int error) {
    QAVPort_lastError = error;
}
