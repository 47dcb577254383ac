/*
 * Answers questions about processes and the environment, recording failed system calls as the
 * thread's last error.
 */
#include "platform/port/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/port/thread.h"

int32_t QAVPortProcess_getId(void) {
    return static_cast<int32_t>(getpid());
}

bool QAVPortProcess_exists(int32_t processId) {
    // kill treats 0 and negative ids as process groups, so they are refused first.
    if (processId <= 0) {
        return false;
    }
    // Signal 0 only probes. EPERM still means that the process exists, so only ESRCH gives false.
    if (kill(static_cast<pid_t>(processId), 0) == 0) {
        return true;
    }
    const int error = errno;
    QAVPort_setLastError(error);
    return error != ESRCH;
}

int32_t QAVPortProcess_getExecutablePath(char *buffer, int32_t size) {
    if (buffer == nullptr || size <= 1) {
        QAVPort_setLastError(EINVAL);
        return -1;
    }
    const ssize_t length = readlink("/proc/self/exe", buffer, static_cast<size_t>(size));
    if (length < 0) {
        QAVPort_setLastError(errno);
        return -1;
    }
    // readlink does not terminate, and a result that fills the buffer may be cut.
    if (length >= size) {
        // With size 16, at most 15 bytes fit beside the terminator.
        buffer[0] = '\0';
        QAVPort_setLastError(ENAMETOOLONG);
        return -1;
    }
    buffer[length] = '\0';
    return static_cast<int32_t>(length);
}

const char *QAVPortEnvironment_get(const char *name) {
    return getenv(name);
}
