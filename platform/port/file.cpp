#include "platform/port/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/port/thread.h"

struct QAVPortFile {
    int descriptor;
};

QAVPortFile *QAVPortFile_open(const char *fileName, bool append) {
    if (fileName == nullptr) {
        QAVPort_setLastError(EINVAL);
        return nullptr;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int descriptor = open(fileName, flags, 0666);
    if (descriptor < 0) {
        QAVPort_setLastError(errno);
        return nullptr;
    }
    QAVPortFile *file = new (std::nothrow) QAVPortFile{descriptor};
    if (file == nullptr) {
        close(descriptor);
        QAVPort_setLastError(ENOMEM);
    }
    return file;
}

bool QAVPortFile_write(QAVPortFile *file, const char *text, size_t length) {
    // A regular file's write is one step for concurrent writers of one descriptor (the file
    // position is locked for the whole call), so only a short write can split a line.
    while (length > 0) {
        const ssize_t written = write(file->descriptor, text, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            QAVPort_setLastError(errno);
            return false;
        }
        text += written;
        length -= (size_t)written;
    }
    return true;
}

bool QAVPortFile_close(QAVPortFile *file) {
    if (file == nullptr) {
        return true;
    }
    const int result = close(file->descriptor);
    const int error = errno;
    delete file;
    if (result != 0) {
        QAVPort_setLastError(error);
        return false;
    }
    return true;
}
