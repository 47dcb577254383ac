// Segments, semaphores and mutexes are named objects of the port layer. A
// segment's ID lock is the owner lock of the segment's own object: its creator
// holds it while it lives, so "is the creator alive" and "take the segment over"
// are one step, and two processes that find a dead creator at once cannot both
// take over.
//
// System call names in the failure messages are those of the kernel services the
// port layer stands in for.

#include "platform/osapi/shared_memory.h"

#include <cstdio>
#include <cstring>

#include "platform/log/common_messages.h"
#include "platform/port/process.h"
#include "platform/port/shared_memory.h"
#include "platform/port/thread.h"

// Gives processes shared memory segments, counting and binary semaphores and mutexes that they
// find under a common 32-bit key. Each key is turned into an object name, the port layer creates
// or opens that object, and the caller's record keeps the resulting handle until detach or delete
// clears it. Segments carry a header in front of the user data, which is checked against the
// mapped size and the key before an existing segment is handed out. Semaphores and mutexes share
// one implementation that takes the kind as a parameter, and the per-kind functions at the end
// only fix that parameter. Calls return 1 or 0, and where there is an outStatus it tells the cases
// apart.
const QAVLogMessageTemplate QAVOSAPI_SHMEM_KEY_IN_USE_X = {
    0x02027000, "key %#X in use; you need to manually remove the shmem segment\n"};
// The # flag adds a 0X prefix to nonzero keys, so key 31 is logged as 0X1F, while the object names
// use plain lower-case hex and end in 1f for the same key.
const QAVLogMessageTemplate QAVOSAPI_SHMEM_CREATED_KEY_X = {0x02027001, "created key %#X\n"};
const QAVLogMessageTemplate QAVOSAPI_SHMEM_ATTACHED_KEY_X = {0x02027002, "attached key %#X\n"};
const QAVLogMessageTemplate QAVOSAPI_SHMEM_DETACHED_KEY_X = {0x02027003, "detached key %#X\n"};
const QAVLogMessageTemplate QAVOSAPI_SHMEM_DELETED_KEY_X = {0x02027004, "deleted key %#X\n"};
// Used by the segment attach alone; the semaphore and mutex attach reports a missing object
// through its status without a message.
const QAVLogMessageTemplate QAVOSAPI_SHMEM_KEY_DOES_NOT_EXIST_X = {0x02027005, "key %#X does not exist\n"};

namespace {

// The segment functions log under these fixed names, whereas the semaphore and mutex functions
// look theirs up by kind and operation in the table below.
constexpr const char *QAVOsapiSharedMemorySegment_CREATE_OR_ATTACH_NAME =
    "QAVOsapiSharedMemorySegment_createOrAttach";
constexpr const char *QAVOsapiSharedMemorySegment_ATTACH_NAME = "QAVOsapiSharedMemorySegment_attach";
constexpr const char *QAVOsapiSharedMemorySegment_DETACH_NAME = "QAVOsapiSharedMemorySegment_detach";
constexpr const char *QAVOsapiSharedMemorySegment_DELETE_NAME = "QAVOsapiSharedMemorySegment_delete";

// The values are column indexes into the method name table, so a new operation needs a column in
// every row, at the position of its value.
enum QAVOsapiSharedMemoryOperation {
    QAVOsapiSharedMemory_OPERATION_CREATE = 0,
    QAVOsapiSharedMemory_OPERATION_ATTACH = 1,
    QAVOsapiSharedMemory_OPERATION_TAKE = 2,
    QAVOsapiSharedMemory_OPERATION_DETACH = 3,
    QAVOsapiSharedMemory_OPERATION_DELETE = 4,
    QAVOsapiSharedMemory_OPERATION_GIVE = 5
};

// Method names of the shared implementation, by kind and operation.
constexpr const char *QAVOsapiSharedMemorySemMutex_METHOD_NAMES[3][6] = {
    {"QAVOsapiSharedMemorySemaphore_create", "QAVOsapiSharedMemorySemaphore_attach",
     "QAVOsapiSharedMemorySemaphore_take", "QAVOsapiSharedMemorySemaphore_detach",
     "QAVOsapiSharedMemorySemaphore_delete", "QAVOsapiSharedMemorySemaphore_give"},
    {"QAVOsapiSharedMemoryBinarySemaphore_create", "QAVOsapiSharedMemoryBinarySemaphore_attach",
     "QAVOsapiSharedMemoryBinarySemaphore_take", "QAVOsapiSharedMemoryBinarySemaphore_detach",
     "QAVOsapiSharedMemoryBinarySemaphore_delete", "QAVOsapiSharedMemoryBinarySemaphore_give"},
    {"QAVOsapiSharedMemoryMutex_create", "QAVOsapiSharedMemoryMutex_attach", "QAVOsapiSharedMemoryMutex_lock",
     "QAVOsapiSharedMemoryMutex_detach", "QAVOsapiSharedMemoryMutex_delete",
     "QAVOsapiSharedMemoryMutex_unlock"}};

// Room for the longest name built here: the segment prefix has 29 characters and a key at most 8
// hex digits, which makes 38 bytes with the terminator. The semaphore names need 40 with a
// one-digit kind.
constexpr size_t QAVOsapiSharedMemory_NAME_SIZE = 64;

// Owner read and write only, whatever the caller would allow.
constexpr uint32_t QAVOsapiSharedMemory_MODE = 0600;

// outStatus is optional in every public call, so all status writes go through here instead of
// testing for NULL at each place.
void QAVOsapiSharedMemory_setStatus(QAVOsapiSharedMemoryStatus *outStatus,
                                    QAVOsapiSharedMemoryStatus status) {
    if (outStatus != nullptr) {
        *outStatus = status;
    }
}

// The message is logged before the failure hook runs, so it is out whatever the hook does. Callers
// return 0 afterwards and leave the status at NONE, which sets misuse apart from a system error.
void QAVOsapiSharedMemory_logPrecondition(const char *methodName) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SHARED_MEMORY, QAVLog_LEVEL_ERROR, methodName,
                 &QAVLOG_PRECONDITION_FAILURE);
    QAVLog_onPreconditionFailure();
}

// The error is passed in by the caller because its source differs: some port calls return it,
// others leave it in QAVPort_getLastError.
void QAVOsapiSharedMemory_logOsFailure(const char *methodName, const char *systemCall, int error) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SHARED_MEMORY, QAVLog_LEVEL_ERROR, methodName,
                 &QAVLOG_OS_FAILURE_sX, systemCall, static_cast<unsigned int>(error));
}

// The key goes through unsigned because the templates print it with %#X: key -1 appears as
// 0XFFFFFFFF.
void QAVOsapiSharedMemory_trace(uint32_t level, const char *methodName, const QAVLogMessageTemplate *message,
                                int32_t key) {
    QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SHARED_MEMORY, level, methodName, message,
                 static_cast<unsigned int>(key));
}

// The mode of every object this process creates, from the security attributes.
bool QAVOsapiSharedMemory_getMode(uint32_t *outMode) {
    // Both structures are locals and attributes points into descriptor, so the mode is copied out
    // before returning and no pointer to them leaves the function.
    QAVOsapiSharedMemorySecurityDescriptor descriptor{};
    QAVOsapiSharedMemorySecurityAttributes attributes{};
    if (!QAVOsapiSharedMemory_setSecurity(&attributes, &descriptor)) {
        return false;
    }
    *outMode = attributes.descriptor->mode;
    return true;
}

// ---------------------------------------------------------------------------
// Segments

struct QAVOsapiSharedMemorySegmentInitial {
    // Carries the caller's values through the untyped context pointer of the port's create call to
    // the initialiser. It lives on the stack of createOrAttach, so it is only good for the
    // duration of that call.
    uint32_t userSize;
    uint32_t creatorValue;
    uint32_t key;
};

// The header of a new segment, written before any other process can see it; the
// user data is already zero.
int QAVOsapiSharedMemorySegment_initialize(void *address, size_t size, void *context) {
    const QAVOsapiSharedMemorySegmentInitial *initial =
        static_cast<const QAVOsapiSharedMemorySegmentInitial *>(context);
    // The object must be exactly as large as was asked for, since totalSize below is taken from
    // size and isHeaderValid later demands that total, user size and mapping agree to the byte.
    if (size != static_cast<size_t>(initial->userSize) + QAVOsapiSharedMemorySegment_HEADER_SIZE) {
        return EINVAL;
    }
    // The initialisers are positional, so their order has to follow the declaration of the header
    // structure: user size, creator value, key, total size.
    const QAVOsapiSharedMemorySegmentHeader header = {initial->userSize, initial->creatorValue, initial->key,
                                                      static_cast<uint32_t>(size)};
    memcpy(address, &header, sizeof(header));
    return 0;
}

// The key alone decides the name, so processes meet by using the same number: key 31 gives
// "/QAVOsapiSharedMemorySegment-1f" and key -1 ends in ffffffff. name must have room for
// QAVOsapiSharedMemory_NAME_SIZE bytes.
void QAVOsapiSharedMemorySegment_nameOf(char *name, int32_t key) {
    snprintf(name, QAVOsapiSharedMemory_NAME_SIZE, "/QAVOsapiSharedMemorySegment-%x",
             static_cast<unsigned int>(key));
}

// Another process may have died while writing the header, or may be hostile: the
// header must describe exactly the object that is mapped before anyone trusts it.
bool QAVOsapiSharedMemorySegment_isHeaderValid(QAVPortSharedMemory *memory, int32_t key,
                                               const char *methodName) {
    const size_t mappedSize = QAVPortSharedMemory_getSize(memory);
    QAVOsapiSharedMemorySegmentHeader header{};
    // The lower bound has to hold before the header is copied, or the copy would read past the
    // mapping, and it also keeps the subtraction below from wrapping. The upper bound is there
    // because the header stores sizes in 32 bits.
    bool valid = mappedSize >= QAVOsapiSharedMemorySegment_HEADER_SIZE && mappedSize <= UINT32_MAX;
    if (valid) {
        // One copy, so that every test sees the same words.
        memcpy(&header, QAVPortSharedMemory_getAddress(memory), sizeof(header));
        // For a segment with 100 user bytes, the mapping is 100 plus the header size: totalSize
        // must equal that sum, userSize must be 100, and the key must be the one the name was
        // built from.
        valid = header.totalSize == mappedSize &&
                header.userSize == mappedSize - QAVOsapiSharedMemorySegment_HEADER_SIZE &&
                header.key == static_cast<uint32_t>(key);
    }
    // Only the message is issued here. The mapping stays open, and the caller closes it and
    // reports SYSTEM_ERROR.
    if (!valid) {
        QAVLog_logIf(QAVLog_g_maskOsapi, QAVOsapi_SUBMODULE_SHARED_MEMORY, QAVLog_LEVEL_ERROR, methodName,
                     &QAVLOG_INVALID_s, "shared memory segment header");
    }
    return valid;
}

// The word that tells others a live process holds the segment's ID lock.
void QAVOsapiSharedMemorySegment_setCreatorHandle(QAVPortSharedMemory *memory, uint32_t value) {
    // This writes straight into the shared mapping, so other processes see it. Call it only while
    // holding the owner lock and while the memory is still mapped; 0 means that the creator has
    // let go.
    QAVOsapiSharedMemorySegmentHeader *header =
        static_cast<QAVOsapiSharedMemorySegmentHeader *>(QAVPortSharedMemory_getAddress(memory));
    header->creatorHandle = value;
}

// Sets the three fields together, so that a record either has a handle, a header and user data or
// has none of them; detach and delete rely on this and test the handle alone. An earlier handle in
// the record is overwritten without being closed, so the record must not be attached already.
void QAVOsapiSharedMemorySegment_fill(QAVOsapiSharedMemorySegment *segment, QAVPortSharedMemory *memory) {
    segment->mappingHandle = memory;
    segment->header =
        static_cast<QAVOsapiSharedMemorySegmentHeader *>(QAVPortSharedMemory_getAddress(memory));
    // The user data starts right behind the header, at the same distance that createOrAttach adds
    // to the requested size.
    segment->userData =
        reinterpret_cast<unsigned char *>(segment->header) + QAVOsapiSharedMemorySegment_HEADER_SIZE;
}

// The counterpart of fill. Once the handle is cleared, a second detach or delete returns 0 instead
// of closing the same mapping twice, and getUserData gives NULL.
void QAVOsapiSharedMemorySegment_clear(QAVOsapiSharedMemorySegment *segment) {
    segment->mappingHandle = nullptr;
    segment->header = nullptr;
    segment->userData = nullptr;
}

// Reads the key from the mapping, because the record has no copy of its own. It therefore has to
// be called before the mapping is closed, and its result is used for trace messages only.
uint32_t QAVOsapiSharedMemorySegment_readKey(const QAVOsapiSharedMemorySegment *segment) {
    QAVOsapiSharedMemorySegmentHeader header{};
    memcpy(&header, segment->header, sizeof(header));
    return header.key;
}

}  // namespace

// Links the two structures instead of copying: outAttributes keeps a pointer to descriptor, so
// descriptor must live as long as the attributes are used. It returns 0 only when one of the
// pointers is NULL.
int QAVOsapiSharedMemory_setSecurity(QAVOsapiSharedMemorySecurityAttributes *outAttributes,
                                     QAVOsapiSharedMemorySecurityDescriptor *descriptor) {
    if (outAttributes == nullptr || descriptor == nullptr) {
        return 0;
    }
    descriptor->mode = QAVOsapiSharedMemory_MODE;
    outAttributes->descriptor = descriptor;
    outAttributes->inheritHandle = 0;
    return 1;
}

// Tries to create first and looks at an existing segment only when the name is taken. The outcomes
// are CREATED for a new segment, ATTACHED for one taken over from a creator that is gone,
// ALREADY_EXISTS when the creator is alive, and SYSTEM_ERROR otherwise. The segment record is
// written only on success, so after a failure it holds what it held before.
int QAVOsapiSharedMemorySegment_createOrAttach(QAVOsapiSharedMemorySegment *segment,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                               int32_t size, int32_t creatorValue) {
    const char *const METHOD_NAME = QAVOsapiSharedMemorySegment_CREATE_OR_ATTACH_NAME;
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_NONE);
    // A negative size has to be refused before the conversions below: -1 would turn into
    // 4294967295 in the 32-bit header field. A size of 0 is accepted and gives a segment that is a
    // header only.
    if (segment == nullptr || size < 0) {
        QAVOsapiSharedMemory_logPrecondition(METHOD_NAME);
        return 0;
    }
    uint32_t mode = 0;
    if (!QAVOsapiSharedMemory_getMode(&mode)) {
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    char name[QAVOsapiSharedMemory_NAME_SIZE];
    QAVOsapiSharedMemorySegment_nameOf(name, key);
    // The signed arguments are stored as their 32-bit patterns, and isHeaderValid converts the key
    // in the same way before comparing, so negative keys match too.
    QAVOsapiSharedMemorySegmentInitial initial = {
        static_cast<uint32_t>(size), static_cast<uint32_t>(creatorValue), static_cast<uint32_t>(key)};
    QAVPortSharedMemory *memory = nullptr;
    // The header size is added on top of size, so the caller gets all the bytes it asked for. The
    // initialiser is passed in rather than run afterwards, because a process that finds the name
    // must not meet a header that is still empty.
    const QAVPortSharedResult created = QAVPortSharedMemory_create(
        &memory, name, static_cast<size_t>(size) + QAVOsapiSharedMemorySegment_HEADER_SIZE, mode, true,
        QAVOsapiSharedMemorySegment_initialize, &initial);
    const uint32_t processId = static_cast<uint32_t>(QAVPortProcess_getId());
    if (created == QAVPort_SHARED_OK) {
        // From here on the creator word names this process by its ID.
        QAVOsapiSharedMemorySegment_setCreatorHandle(memory, processId);
        QAVOsapiSharedMemorySegment_fill(segment, memory);
        QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVOSAPI_SHMEM_CREATED_KEY_X, key);
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_CREATED);
        return 1;
    }
    // Besides OK, only EXISTS leaves something to go on with: in that case memory is an open
    // mapping of the existing object, and each failure path below has to close it.
    if (created != QAVPort_SHARED_EXISTS) {
        QAVOsapiSharedMemory_logOsFailure(
            METHOD_NAME, created == QAVPort_SHARED_MAP_FAILED ? "MapViewOfFile" : "CreateFileMapping",
            QAVPort_getLastError());
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    // Logged before it is known whether the creator lives, so a successful takeover shows this
    // message followed by the attached one.
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVOSAPI_SHMEM_KEY_IN_USE_X, key);

    // The existing segment is open and mapped; it is ours when its creator is gone.
    if (!QAVOsapiSharedMemorySegment_isHeaderValid(memory, key, METHOD_NAME)) {
        // The header is checked before the lock is tried, because a successful lock leads straight
        // to writing into that header.
        QAVPortSharedMemory_close(memory);
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    const int error = QAVPortSharedMemory_lockOwner(memory);
    // EAGAIN means that another holder has the owner lock, so the creator is alive. The segment is
    // left untouched and only this process's mapping is closed.
    if (error == EAGAIN) {
        QAVPortSharedMemory_close(memory);
        QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVOSAPI_SHMEM_KEY_IN_USE_X, key);
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS);
        return 0;
    }
    // Any other error says nothing about the creator, so it must not be taken for a free segment
    // and ends as SYSTEM_ERROR.
    if (error != 0) {
        QAVOsapiSharedMemory_logOsFailure(METHOD_NAME, "CreateMutex", error);
        QAVPortSharedMemory_close(memory);
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    // Taken over: the header's other words and the user data stay as they are.
    QAVOsapiSharedMemorySegment_setCreatorHandle(memory, processId);
    // size and creatorValue have no effect on a segment that is taken over. Asking for 200 bytes
    // when the old segment was made with 100 still gives 100, so callers should ask getUserSize
    // and not assume their own size.
    QAVOsapiSharedMemorySegment_fill(segment, memory);
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVOSAPI_SHMEM_ATTACHED_KEY_X, key);
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_ATTACHED);
    return 1;
}

// Opens an existing segment without trying the owner lock, so the caller becomes a user and not
// the creator, and the creator word stays as it is. Whether the creator still lives is not
// checked. As with createOrAttach, the record is written only on success.
int QAVOsapiSharedMemorySegment_attach(QAVOsapiSharedMemorySegment *segment,
                                       QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    const char *const METHOD_NAME = QAVOsapiSharedMemorySegment_ATTACH_NAME;
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_NONE);
    if (segment == nullptr) {
        QAVOsapiSharedMemory_logPrecondition(METHOD_NAME);
        return 0;
    }
    char name[QAVOsapiSharedMemory_NAME_SIZE];
    QAVOsapiSharedMemorySegment_nameOf(name, key);
    QAVPortSharedMemory *memory = nullptr;
    const QAVPortSharedResult opened = QAVPortSharedMemory_open(&memory, name);
    if (opened == QAVPort_SHARED_NOT_FOUND) {
        // A missing segment is an ordinary answer with a status of its own, so it is traced at the
        // PERIODIC level and not logged as an error.
        QAVOsapiSharedMemory_trace(QAVLog_LEVEL_PERIODIC, METHOD_NAME, &QAVOSAPI_SHMEM_KEY_DOES_NOT_EXIST_X,
                                   key);
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST);
        return 0;
    }
    if (opened != QAVPort_SHARED_OK) {
        // Opening the object and mapping it are two steps that can fail separately; the result
        // code decides which system call the message names.
        QAVOsapiSharedMemory_logOsFailure(
            METHOD_NAME, opened == QAVPort_SHARED_MAP_FAILED ? "MapViewOfFile" : "OpenFileMapping",
            QAVPort_getLastError());
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    // Finding the name is not enough: the size and key in the header have to fit as well before
    // userData is handed out.
    if (!QAVOsapiSharedMemorySegment_isHeaderValid(memory, key, METHOD_NAME)) {
        QAVPortSharedMemory_close(memory);
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    QAVOsapiSharedMemorySegment_fill(segment, memory);
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVOSAPI_SHMEM_ATTACHED_KEY_X, key);
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_ATTACHED);
    return 1;
}

// Lets go of the mapping and leaves the creator word as it is, which is where it differs from
// delete. Returns 0 for NULL or for a segment that is not attached, without logging a precondition
// failure.
int QAVOsapiSharedMemorySegment_detach(QAVOsapiSharedMemorySegment *segment) {
    const char *const METHOD_NAME = QAVOsapiSharedMemorySegment_DETACH_NAME;
    if (segment == nullptr || segment->mappingHandle == nullptr) {
        return 0;
    }
    // The key is needed for the trace after the close, when the header can no longer be read.
    const int32_t key = static_cast<int32_t>(QAVOsapiSharedMemorySegment_readKey(segment));
    const int error = QAVPortSharedMemory_close(segment->mappingHandle);
    // Cleared even when the close failed, so the record is never left pointing to a mapping that
    // may be gone.
    QAVOsapiSharedMemorySegment_clear(segment);
    if (error != 0) {
        QAVOsapiSharedMemory_logOsFailure(METHOD_NAME, "CloseHandle", error);
        return 0;
    }
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVOSAPI_SHMEM_DETACHED_KEY_X, key);
    return 1;
}

// For the holder of the owner lock this also marks the creator as gone; for everyone else it acts
// like detach under another message. Afterwards the record is empty in either case.
int QAVOsapiSharedMemorySegment_delete(QAVOsapiSharedMemorySegment *segment) {
    const char *const METHOD_NAME = QAVOsapiSharedMemorySegment_DELETE_NAME;
    if (segment == nullptr || segment->mappingHandle == nullptr) {
        return 0;
    }
    const int32_t key = static_cast<int32_t>(QAVOsapiSharedMemorySegment_readKey(segment));
    // Only the holder of the ID lock speaks for the creator; anyone else deleting
    // merely lets go of the segment.
    if (QAVPortSharedMemory_holdsOwnerLock(segment->mappingHandle)) {
        // Must come before the close: the word lies in the mapping, and it may be changed only
        // while the lock is held.
        QAVOsapiSharedMemorySegment_setCreatorHandle(segment->mappingHandle, 0);
    }
    const int error = QAVPortSharedMemory_close(segment->mappingHandle);
    QAVOsapiSharedMemorySegment_clear(segment);
    if (error != 0) {
        QAVOsapiSharedMemory_logOsFailure(METHOD_NAME, "CloseHandle", error);
    }
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, METHOD_NAME, &QAVOSAPI_SHMEM_DELETED_KEY_X, key);
    return 1;
}

// Gives NULL after detach or delete, because clear resets the pointer. The pointer is valid only
// while the segment stays attached, so users must not keep it beyond that.
void *QAVOsapiSharedMemorySegment_getUserData(const QAVOsapiSharedMemorySegment *segment) {
    return segment == nullptr ? nullptr : segment->userData;
}

// Works from the size of the mapping and not from the header's userSize, which other processes can
// overwrite after the check at attach. The subtraction cannot wrap for an attached segment, since
// its mapping holds at least the header.
uint32_t QAVOsapiSharedMemorySegment_getUserSize(const QAVOsapiSharedMemorySegment *segment) {
    if (segment == nullptr || segment->mappingHandle == nullptr) {
        return 0;
    }
    return static_cast<uint32_t>(QAVPortSharedMemory_getSize(segment->mappingHandle) -
                                 QAVOsapiSharedMemorySegment_HEADER_SIZE);
}

// ---------------------------------------------------------------------------
// Semaphores and mutexes

namespace {

// A range test, which works because the kinds are consecutive numbers from the counting semaphore
// to the mutex. A kind added outside that range would be refused everywhere.
bool QAVOsapiSharedMemorySemMutex_isValidKind(QAVOsapiSharedMemorySemMutexKind kind) {
    return kind >= QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE &&
           kind <= QAVOsapiSharedMemorySemMutex_KIND_MUTEX;
}

// For an invalid kind, the counting semaphore's names: the message still tells the
// operation.
const char *QAVOsapiSharedMemorySemMutex_methodName(QAVOsapiSharedMemorySemMutexKind kind,
                                                    QAVOsapiSharedMemoryOperation operation) {
    // The kind itself is the row number, so the rows of the table must stay in the order of the
    // kind values. The check keeps an invalid kind from indexing outside the table.
    const int row = QAVOsapiSharedMemorySemMutex_isValidKind(kind) ? kind : 0;
    return QAVOsapiSharedMemorySemMutex_METHOD_NAMES[row][operation];
}

// Invalid kinds would come out as counting, so create and attach test the kind before they call
// this.
QAVPortSharedSyncKind QAVOsapiSharedMemorySemMutex_portKind(QAVOsapiSharedMemorySemMutexKind kind) {
    switch (kind) {
        case QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE:
            return QAVPort_SHARED_SYNC_BINARY;
        case QAVOsapiSharedMemorySemMutex_KIND_MUTEX:
            return QAVPort_SHARED_SYNC_MUTEX;
        default:
            return QAVPort_SHARED_SYNC_COUNTING;
    }
}

// The kind is part of the name, so one key can serve a semaphore, a binary semaphore and a mutex
// at once without a clash. Kind value 2 with key 31 gives "/QAVOsapiSharedMemorySemMutex2-1f".
void QAVOsapiSharedMemorySemMutex_nameOf(char *name, int32_t key, QAVOsapiSharedMemorySemMutexKind kind) {
    snprintf(name, QAVOsapiSharedMemory_NAME_SIZE, "/QAVOsapiSharedMemorySemMutex%d-%x",
             static_cast<int>(kind), static_cast<unsigned int>(key));
}

// The record is usable with this kind.
bool QAVOsapiSharedMemorySemMutex_isOpen(const QAVOsapiSharedMemorySemMutex *record,
                                         QAVOsapiSharedMemorySemMutexKind kind) {
    // The NULL test comes first because the others read the record. Comparing the stored kind
    // stops a record made as a semaphore from being used through the mutex functions, and the
    // other way round.
    return record != nullptr && record->handle != nullptr && record->kind == kind &&
           QAVOsapiSharedMemorySemMutex_isValidKind(kind);
}

// The common end of detach and delete, which differ only in the method name and the trace message
// passed in. A record that is not open, or is open as another kind, counts as a precondition
// failure, unlike the silent 0 of the segment functions.
int QAVOsapiSharedMemorySemMutex_close(QAVOsapiSharedMemorySemMutex *record,
                                       QAVOsapiSharedMemorySemMutexKind kind,
                                       QAVOsapiSharedMemoryOperation operation,
                                       const QAVLogMessageTemplate *message) {
    const char *methodName = QAVOsapiSharedMemorySemMutex_methodName(kind, operation);
    if (!QAVOsapiSharedMemorySemMutex_isOpen(record, kind)) {
        QAVOsapiSharedMemory_logPrecondition(methodName);
        return 0;
    }
    const int error = QAVPortSharedSync_close(record->handle);
    // Reset before the error is looked at, so a failed close is not repeated on the same handle.
    // The key stays in the record and can still be traced below.
    record->handle = nullptr;
    if (error != 0) {
        QAVOsapiSharedMemory_logOsFailure(methodName, "CloseHandle", error);
        return 0;
    }
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, methodName, message, record->key);
    return 1;
}

}  // namespace

// Makes a new object and never opens an existing one: a name in use gives ALREADY_EXISTS, which
// createOrAttach relies on to decide what to do next. The record is filled only on success, and an
// earlier handle in it would be overwritten without being closed.
int QAVOsapiSharedMemorySemMutex_create(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                        QAVOsapiSharedMemorySemMutexKind kind) {
    const char *methodName =
        QAVOsapiSharedMemorySemMutex_methodName(kind, QAVOsapiSharedMemory_OPERATION_CREATE);
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_NONE);
    if (record == nullptr || !QAVOsapiSharedMemorySemMutex_isValidKind(kind)) {
        QAVOsapiSharedMemory_logPrecondition(methodName);
        return 0;
    }
    uint32_t mode = 0;
    if (!QAVOsapiSharedMemory_getMode(&mode)) {
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    char name[QAVOsapiSharedMemory_NAME_SIZE];
    QAVOsapiSharedMemorySemMutex_nameOf(name, key, kind);
    QAVPortSharedSync *sync = nullptr;
    const QAVPortSharedResult created =
        QAVPortSharedSync_create(&sync, name, QAVOsapiSharedMemorySemMutex_portKind(kind), mode);
    // Not logged, because for createOrAttach this is the normal way to learn that another process
    // came first.
    if (created == QAVPort_SHARED_EXISTS) {
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS);
        return 0;
    }
    if (created != QAVPort_SHARED_OK) {
        QAVOsapiSharedMemory_logOsFailure(
            methodName, kind == QAVOsapiSharedMemorySemMutex_KIND_MUTEX ? "CreateMutex" : "CreateSemaphore",
            QAVPort_getLastError());
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    record->handle = sync;
    record->key = key;
    record->kind = kind;
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, methodName, &QAVOSAPI_SHMEM_CREATED_KEY_X, key);
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_CREATED);
    return 1;
}

// Opens an object made earlier under the same key and kind. An object of another kind under that
// key has a different name and is reported as DOES_NOT_EXIST.
int QAVOsapiSharedMemorySemMutex_attach(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                        QAVOsapiSharedMemorySemMutexKind kind) {
    const char *methodName =
        QAVOsapiSharedMemorySemMutex_methodName(kind, QAVOsapiSharedMemory_OPERATION_ATTACH);
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_NONE);
    if (record == nullptr || !QAVOsapiSharedMemorySemMutex_isValidKind(kind)) {
        QAVOsapiSharedMemory_logPrecondition(methodName);
        return 0;
    }
    char name[QAVOsapiSharedMemory_NAME_SIZE];
    QAVOsapiSharedMemorySemMutex_nameOf(name, key, kind);
    QAVPortSharedSync *sync = nullptr;
    const QAVPortSharedResult opened =
        QAVPortSharedSync_open(&sync, name, QAVOsapiSharedMemorySemMutex_portKind(kind));
    if (opened == QAVPort_SHARED_NOT_FOUND) {
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_DOES_NOT_EXIST);
        return 0;
    }
    if (opened != QAVPort_SHARED_OK) {
        QAVOsapiSharedMemory_logOsFailure(
            methodName, kind == QAVOsapiSharedMemorySemMutex_KIND_MUTEX ? "OpenMutex" : "OpenSemaphore",
            QAVPort_getLastError());
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    record->handle = sync;
    record->key = key;
    record->kind = kind;
    QAVOsapiSharedMemory_trace(QAVLog_LEVEL_LOCAL, methodName, &QAVOSAPI_SHMEM_ATTACHED_KEY_X, key);
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_ATTACHED);
    return 1;
}

// Create and attach are two separate steps, so an object that disappears between them ends as
// DOES_NOT_EXIST with a return of 0, and there is no second try.
int QAVOsapiSharedMemorySemMutex_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                QAVOsapiSharedMemoryStatus *outStatus, int32_t key,
                                                QAVOsapiSharedMemorySemMutexKind kind) {
    // A local status is needed because outStatus may be NULL while the choice below depends on
    // ALREADY_EXISTS. It also keeps that intermediate result from reaching the caller when the
    // attach succeeds.
    QAVOsapiSharedMemoryStatus status = QAVOsapiSharedMemory_STATUS_NONE;
    if (QAVOsapiSharedMemorySemMutex_create(record, &status, key, kind)) {
        QAVOsapiSharedMemory_setStatus(outStatus, status);
        return 1;
    }
    // Invalid arguments come back with NONE and system failures with SYSTEM_ERROR; trying to
    // attach would help in neither case.
    if (status != QAVOsapiSharedMemory_STATUS_ALREADY_EXISTS) {
        QAVOsapiSharedMemory_setStatus(outStatus, status);
        return 0;
    }
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key, kind);
}

// Semaphore take and mutex lock both end here, and there is no parameter for a time limit. The
// status is DONE when taken, SYSTEM_ERROR when the wait failed, and NONE when the record is not
// open as this kind.
int QAVOsapiSharedMemorySemMutex_take(QAVOsapiSharedMemorySemMutex *record,
                                      QAVOsapiSharedMemoryStatus *outStatus,
                                      QAVOsapiSharedMemorySemMutexKind kind) {
    const char *methodName =
        QAVOsapiSharedMemorySemMutex_methodName(kind, QAVOsapiSharedMemory_OPERATION_TAKE);
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_NONE);
    if (!QAVOsapiSharedMemorySemMutex_isOpen(record, kind)) {
        QAVOsapiSharedMemory_logPrecondition(methodName);
        return 0;
    }
    // A mutex abandoned by a dead owner is taken like any other: what it guarded
    // is for its users to check.
    if (QAVPortSharedSync_take(record->handle) == QAVPort_SHARED_WAIT_FAILED) {
        QAVOsapiSharedMemory_logOsFailure(methodName, "WaitForSingleObject", QAVPort_getLastError());
        QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_SYSTEM_ERROR);
        return 0;
    }
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_DONE);
    return 1;
}

// Semaphore give and mutex unlock both end here. DONE is set only together with a return of 1.
int QAVOsapiSharedMemorySemMutex_give(QAVOsapiSharedMemorySemMutex *record,
                                      QAVOsapiSharedMemoryStatus *outStatus,
                                      QAVOsapiSharedMemorySemMutexKind kind) {
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_NONE);
    if (!QAVOsapiSharedMemorySemMutex_isOpen(record, kind)) {
        QAVOsapiSharedMemory_logPrecondition(
            QAVOsapiSharedMemorySemMutex_methodName(kind, QAVOsapiSharedMemory_OPERATION_GIVE));
        return 0;
    }
    // A full semaphore stays full: the give still did what its caller wanted, a
    // taker will find a count.
    const int error = QAVPortSharedSync_give(record->handle);
    if (error != 0 && error != QAVPort_SHARED_ERROR_TOO_MANY_POSTS) {
        return 0;
    }
    QAVOsapiSharedMemory_setStatus(outStatus, QAVOsapiSharedMemory_STATUS_DONE);
    return 1;
}

// Closes this process's handle. The record can then be used for another create or attach.
int QAVOsapiSharedMemorySemMutex_detach(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemorySemMutexKind kind) {
    return QAVOsapiSharedMemorySemMutex_close(record, kind, QAVOsapiSharedMemory_OPERATION_DETACH,
                                              &QAVOSAPI_SHMEM_DETACHED_KEY_X);
}

// Goes through the same close as detach; only the logged name and message tell the two apart.
int QAVOsapiSharedMemorySemMutex_delete(QAVOsapiSharedMemorySemMutex *record,
                                        QAVOsapiSharedMemorySemMutexKind kind) {
    return QAVOsapiSharedMemorySemMutex_close(record, kind, QAVOsapiSharedMemory_OPERATION_DELETE,
                                              &QAVOSAPI_SHMEM_DELETED_KEY_X);
}

// The per-kind operations.
int QAVOsapiSharedMemorySemaphore_create(QAVOsapiSharedMemorySemMutex *record,
                                         QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    // Each of these functions binds one kind, and a record has to stay with the functions of the
    // kind it was created or attached with, since isOpen refuses the others.
    return QAVOsapiSharedMemorySemMutex_create(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_attach(QAVOsapiSharedMemorySemMutex *record,
                                         QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
// Suits processes that start in no fixed order: the first one gets CREATED, a later one ATTACHED,
// and both can use the record in the same way.
int QAVOsapiSharedMemorySemaphore_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                 QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_createOrAttach(record, outStatus, key,
                                                       QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_take(QAVOsapiSharedMemorySemMutex *record,
                                       QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_take(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
// Giving when the count is at its limit still returns 1, with the count left full.
int QAVOsapiSharedMemorySemaphore_give(QAVOsapiSharedMemorySemMutex *record,
                                       QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_give(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_detach(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_detach(record, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
int QAVOsapiSharedMemorySemaphore_delete(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_delete(record, QAVOsapiSharedMemorySemMutex_KIND_SEMAPHORE);
}
// The binary functions use their own kind in the object name, so the same key may be used for a
// counting semaphore as well.
int QAVOsapiSharedMemoryBinarySemaphore_create(QAVOsapiSharedMemorySemMutex *record,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_create(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_attach(QAVOsapiSharedMemorySemMutex *record,
                                               QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                                       QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_createOrAttach(record, outStatus, key,
                                                       QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_take(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_take(record, outStatus,
                                             QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
// A give that the port refuses because one is already pending is reported as DONE, so several
// gives in a row may let only one taker through.
int QAVOsapiSharedMemoryBinarySemaphore_give(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_give(record, outStatus,
                                             QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_detach(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_detach(record, QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryBinarySemaphore_delete(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_delete(record, QAVOsapiSharedMemorySemMutex_KIND_BINARY_SEMAPHORE);
}
int QAVOsapiSharedMemoryMutex_create(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_create(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_attach(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_attach(record, outStatus, key,
                                               QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_createOrAttach(QAVOsapiSharedMemorySemMutex *record,
                                             QAVOsapiSharedMemoryStatus *outStatus, int32_t key) {
    return QAVOsapiSharedMemorySemMutex_createOrAttach(record, outStatus, key,
                                                       QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
// Mutex lock is the take of the shared implementation. When the previous owner died holding the
// mutex, the caller gets it with DONE and no sign of that, so data under the mutex needs a
// consistency check of its own.
int QAVOsapiSharedMemoryMutex_lock(QAVOsapiSharedMemorySemMutex *record,
                                   QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_take(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
// Mutex unlock is the give of the shared implementation and is logged under its own name from the
// last column of the table.
int QAVOsapiSharedMemoryMutex_unlock(QAVOsapiSharedMemorySemMutex *record,
                                     QAVOsapiSharedMemoryStatus *outStatus) {
    return QAVOsapiSharedMemorySemMutex_give(record, outStatus, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
int QAVOsapiSharedMemoryMutex_detach(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_detach(record, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
// Traces the deleted message where detach traces the detached one; in both cases the record's
// handle is NULL afterwards, and a further lock or unlock on it is a precondition failure.
int QAVOsapiSharedMemoryMutex_delete(QAVOsapiSharedMemorySemMutex *record) {
    return QAVOsapiSharedMemorySemMutex_delete(record, QAVOsapiSharedMemorySemMutex_KIND_MUTEX);
}
