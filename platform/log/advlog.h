#pragma once
// The advanced logger: a process-wide singleton that takes the place of the core log's
// two output functions, puts a prefix in front of every line (time stamp, thread name,
// the calling worker's activity context) and hands the finished line to up to ten
// output devices (a file, the console, devices of the application).
//
// Lifecycle:
//   uninitialised --ADVLOGLogger_preinit--> pre-initialised (pools, global device manager)
//   --ADVLOGLogger_init--> initialised (worker accessor, blocking key, per-worker object
//   "ADVLOGLoggerDeviceMgr") --ADVLOGLogger_attachToLog--> attached (every core log line
//   goes through the logger). ADVLOGLogger_init runs preinit itself when needed;
//   ADVLOGLogger_finalize goes back to uninitialised from any state.
//
// Device managers: one global, and one per REDAWorker that asked for one (a context was
// entered, a print mask or a device was set for it) among the workers of the logger's own
// factory and of the factories added to it (one per participant). A line goes through the calling
// thread's worker's manager when it has one, else through the global manager; a manager
// without devices hands its lines to the global manager's devices. So a worker usually
// has its own context stack and print mask while sharing the global devices.
//
// Threads: every middleware thread registers its worker first thing
// (ADVLOGLogger_setCurrentWorker) so that its lines carry its name and context. Any
// thread may log at any time. A worker's manager (its context stack, print mask and
// devices) is touched only by the thread that owns the worker. The global manager's
// devices are shared by all threads without a lock: every device's write function must
// accept concurrent calls, and the global device set is changed only while no thread
// logs through it (before attaching, after detaching). The global print mask may be
// changed at any time; a line sees the old or the new mask.
//
// Re-entry: a thread that logs while one of its lines is being written (a device whose
// write function logs, a clock that logs) has that nested line dropped; the guard is a
// per-thread value, so it never blocks another thread.

#include <atomic>
#include <cstdint>

#include "platform/log/log.h"
#include "platform/osapi/thread.h"

struct QAVClock;
struct QAVPortFile;
struct REDAFastBufferPool;
struct REDAObjectPerWorker;
struct REDAWorker;
struct REDAWorkerFactory;

// Submodule bit of QAVLog_g_maskAdvlog that every statement of the logger tests.
constexpr uint32_t ADVLOG_SUBMODULE_LOGGER = 0x2;

// Print mask bits: which prefix a line gets.
constexpr uint32_t ADVLOG_PRINT_MASK_TIMESTAMP = 0x100;  // "[%10.10u.%6.6u] " from the logger's clock
constexpr uint32_t ADVLOG_PRINT_MASK_THREAD = 0x200;     // the worker's name and " "
constexpr uint32_t ADVLOG_PRINT_MASK_CONTEXT = 0x400;    // "[" activity context "]" when not empty
constexpr uint32_t ADVLOG_PRINT_MASK_NEWLINE = 0x800;    // the message on a new line, indented by two
constexpr uint32_t ADVLOG_PRINT_MASK_DEFAULT = ADVLOG_PRINT_MASK_CONTEXT;
// A manager's print mask of this value means the global print mask applies.
constexpr uint32_t ADVLOG_PRINT_MASK_USE_GLOBAL = 0xffff;

// Device slots 0 to ADVLOG_DEVICE_SLOT_MAX; devices are served in ascending slot order.
constexpr int32_t ADVLOG_DEVICE_SLOT_COUNT = 10;
constexpr int32_t ADVLOG_DEVICE_SLOT_MAX = ADVLOG_DEVICE_SLOT_COUNT - 1;
constexpr int32_t ADVLOG_DEVICE_SLOT_BUILTIN_FILE = 3;
constexpr int32_t ADVLOG_DEVICE_SLOT_BUILTIN_STDIO = 7;
constexpr int32_t ADVLOG_DEVICE_SLOT_USER = 9;  // where the DDS API's logger puts the application's device

// Device kinds; the application's devices use any other value.
constexpr int32_t ADVLOG_DEVICE_KIND_BUILTIN_FILE = 1;
constexpr int32_t ADVLOG_DEVICE_KIND_BUILTIN_STDIO = 2;

// The scope argument of the set operations.
constexpr int32_t ADVLOG_SCOPE_GLOBAL = 0;           // the global manager (print mask: every thread)
constexpr int32_t ADVLOG_SCOPE_WORKER = 1;           // the worker's manager, created when it has none
constexpr int32_t ADVLOG_SCOPE_WORKER_EXISTING = 2;  // the worker's manager only if it has one already

constexpr int32_t ADVLOG_CONTEXT_STACK_CAPACITY_DEFAULT = 32;
// Characters of rendered context text a stack keeps (plus the terminator).
constexpr int32_t ADVLOG_CONTEXT_CACHE_LENGTH = 255;
// Characters the prefix of a line may take; the message gets the rest of the 1023.
constexpr int32_t ADVLOG_PREFIX_LENGTH_MAX = 255;

// The advanced logger's own messages (module 0x05, submodule 2).
extern const QAVLogMessageTemplate ADVLOG_LOGGER_INVALID_SLOT_dd;      // 0x02052000
extern const QAVLogMessageTemplate ADVLOG_LOGGER_GET_FAILURE_s;        // 0x02052001 "Failed to get %s\n"
extern const QAVLogMessageTemplate ADVLOG_LOGGER_INVALID_PARAMETER_s;  // 0x02052002

// Devices ---------------------------------------------------------------------------------

struct ADVLOGLoggerDevice;

// line is a finished, zero-terminated line (its own line end included); worker is the
// writing thread's worker, NULL when it has none. May be called by several threads at once
// for a device of the global manager.
typedef void (*ADVLOGLoggerDeviceWriteFunction)(ADVLOGLoggerDevice *device, REDAWorker *worker,
                                                const char *line);
typedef void (*ADVLOGLoggerDeviceCloseFunction)(ADVLOGLoggerDevice *device);

// An application that supplies a device fills a whole record of its own (the fields after
// parameter are used by the built-in file device only; leave them zero) and keeps it alive
// while it is installed. The logger never calls a device's close function: whoever made
// the device closes it once it is out of every slot (and the logger finalized or detached).
struct ADVLOGLoggerDevice {
    int32_t kind;                           // ADVLOG_DEVICE_KIND_*, or the application's own value
    ADVLOGLoggerDeviceWriteFunction write;  // NULL: the device is skipped
    ADVLOGLoggerDeviceCloseFunction close;  // may be NULL
    void *parameter;       // the QAVPortFile for the built-in file device, the output function for stdio
    uint32_t maxCapacity;  // bytes the device may write in all; 0xffffffff for the console
    // Bytes written so far. Atomic because concurrent writers reserve their line's bytes
    // against maxCapacity here before writing.
    std::atomic<uint32_t> bytesWritten;
};

// Device managers and context stacks -----------------------------------------------------

// One slot of a manager; the used slots form a list in ascending slot order.
struct ADVLOGLoggerDeviceEntry {
    int32_t slot;  // the slot number, -1 when free
    ADVLOGLoggerDevice *device;
    ADVLOGLoggerDeviceEntry *next;  // the next used slot above this one, NULL at the end
};

// One activity of a worker, e.g. {"CREATE %s", 0, "Topic"} or {"D%04d", 1, NULL}.
struct ADVLOGContextEntry {
    const QAVLogMessageTemplate *messageTemplate;  // its format describes the activity
    int32_t number;
    const char *text;  // not copied: the caller keeps it alive until it leaves the context
    char *end;         // one past this entry's text in the stack's cache, NULL when not rendered yet
};

// The entries render into the cache bottom first, "|" between them; an entry rendered once
// stays in the cache until it is popped, so a line costs formatting only for new entries.
struct ADVLOGContextStack {
    ADVLOGContextEntry *entries;  // capacity entries, heap
    int32_t capacity;
    int32_t depth;  // entries in use, entries[depth - 1] is the top
    char cache[ADVLOG_CONTEXT_CACHE_LENGTH + 1];
};

struct ADVLOGLoggerDeviceMgr {
    ADVLOGLoggerDeviceEntry entries[ADVLOG_DEVICE_SLOT_COUNT];  // indexed by slot number
    ADVLOGLoggerDeviceEntry *first;                             // the used slot of lowest number
    int32_t deviceCount;
    ADVLOGContextStack contextStack;
    uint32_t printMask;  // ADVLOG_PRINT_MASK_USE_GLOBAL: the global print mask applies
};

// Worker accessor -----------------------------------------------------------------------

struct ADVLOGLoggerWorkerAccessor;

// Both functions get the logger's copy of the accessor record; they find their state
// through its parameter.
typedef REDAWorker *(*ADVLOGLoggerGetWorkerFunction)(ADVLOGLoggerWorkerAccessor *accessor);
typedef void (*ADVLOGLoggerSetWorkerFunction)(ADVLOGLoggerWorkerAccessor *accessor, REDAWorker *worker);

// How the logger finds the calling thread's worker (typically thread-specific storage).
struct ADVLOGLoggerWorkerAccessor {
    ADVLOGLoggerGetWorkerFunction getWorker;  // NULL: no thread has a worker
    ADVLOGLoggerSetWorkerFunction setWorker;  // NULL: threads cannot register one
    void *parameter;
};

// The logger -------------------------------------------------------------------------------

// Pre-initialises when needed, then stores the worker factory (NULL: no per-worker
// managers), a copy of the accessor (NULL: no thread has a worker), the clock for time
// stamps (NULL: "<CLOCK NOT AVAIL>") and the thread-specific-storage factory (NULL: the
// default one); creates the blocking key and registers the per-worker object
// "ADVLOGLoggerDeviceMgr" with the worker factory. 1 when the per-worker object exists.
// A second call without finalize warns "warning: was init already called?", takes the new
// accessor, clock and storage factory and keeps the key, the per-worker object and the
// factory it belongs to. The clock and the factory must outlive the logger.
int ADVLOGLogger_init(REDAWorkerFactory *workerFactory, const ADVLOGLoggerWorkerAccessor *accessor,
                      QAVClock *clock, QAVOsapiThreadTssFactory *tssFactory);
// Creates the manager and device pools and the global manager; 0 when they exist already
// ("preinit already called; failing") or on failure.
int ADVLOGLogger_preinit(void);
// Worker factories besides the logger's own: each participant has a factory of its own, and
// the threads of its workers get their own managers (context stacks, print masks, devices)
// once the factory is added. Registers the per-worker object "ADVLOGLoggerDeviceMgr" with
// the factory. 1 when the factory's workers are served from then on (also when the factory
// is the logger's own or was added before), and when the logger is not initialised (there is
// nothing to serve them with); 0 when the per-worker object cannot be made.
int ADVLOGLogger_addWorkerFactory(REDAWorkerFactory *workerFactory);
// Destroys the managers of the factory's workers and forgets the factory; their threads log
// through the global manager from then on. The logger's own factory and unknown factories
// are left alone. Requires: no thread logs through a worker of the factory meanwhile.
void ADVLOGLogger_removeWorkerFactory(REDAWorkerFactory *workerFactory);
// Back to uninitialised; the global print mask survives. Detaches from the core log first
// when still attached. Every worker's manager is destroyed (through the worker factory);
// devices are not closed, the added factories are forgotten. Requires: no other thread logs
// or uses the logger, and the worker factories (the own and the added) still exist.
void ADVLOGLogger_finalize(void);

// ADVLOGLogger_logMessage becomes the core log's message output and ADVLOGLogger_logPrint
// its debug-print output. Requires: initialised (without the blocking key every line is
// dropped).
void ADVLOGLogger_attachToLog(void);
// Both core log outputs back to the console.
void ADVLOGLogger_detachFromLog(void);

// Installs device in slot (0 to 9; an occupied slot is replaced) or, with a NULL device,
// empties the slot. scope: ADVLOG_SCOPE_GLOBAL the global manager, ADVLOG_SCOPE_WORKER the
// worker's manager made on demand, any other the worker's existing manager. 1 on success.
// A built-in device that leaves its slot goes back to the logger's pool.
int ADVLOGLogger_setDevice(int32_t slot, ADVLOGLoggerDevice *device, REDAWorker *worker, int32_t scope);
// scope ADVLOG_SCOPE_WORKER: the worker's manager (made on demand); any other scope: the
// global print mask. 1 on success.
int ADVLOGLogger_setPrintMask(uint32_t mask, REDAWorker *worker, int32_t scope);
// A built-in file device over file in slot 3. It writes a line when the bytes written so
// far plus the line stay within maxCapacity (> 0), else drops that line. The file stays its
// opener's: the logger writes to it and never closes it. 1 on success.
int ADVLOGLogger_setDeviceBuiltinFile(QAVPortFile *file, int32_t maxCapacity, REDAWorker *worker,
                                      int32_t scope);
// A built-in device in slot 7 that writes through the core log's default (console) output.
int ADVLOGLogger_setDeviceBuiltinStdio(REDAWorker *worker, int32_t scope);

// Pushes {messageTemplate, number, text} on the worker's context stack (worker NULL: the
// calling thread's). Returns the worker, or NULL when there is none, it has no manager and
// none can be made, or its stack is full. text is not copied. Owner's thread only.
REDAWorker *ADVLOGLogger_enterContext(REDAWorker *worker, const QAVLogMessageTemplate *messageTemplate,
                                      int32_t number, const char *text);
// Pops the top entry of the worker's context stack (worker NULL: the calling thread's).
// 0, and nothing popped, when there is no worker, manager or entry, or when
// expectedTemplate is not NULL and its code differs from the top entry's. Owner's thread only.
int ADVLOGLogger_leaveContext(REDAWorker *worker, const QAVLogMessageTemplate *expectedTemplate);

// The calling thread's worker, NULL when it has none or there is no accessor.
REDAWorker *ADVLOGLogger_getCurrentWorker(void);
// Registers worker as the calling thread's; 0 when the accessor has no set-worker function.
int ADVLOGLogger_setCurrentWorker(REDAWorker *worker);

// The core log's outputs while attached. logMessage adds the prefix, logPrint does not.
void ADVLOGLogger_logMessage(const char *line);
void ADVLOGLogger_logPrint(const char *line);

// Builds prefix and message into out (QAVLog_LINE_SIZE bytes, always terminated): the
// prefix takes at most 255 characters, the whole line at most 1023. stack may be NULL.
// May render stack (its cache changes). Requires: the caller owns stack.
void ADVLOGLogger_formatLine(char *out, ADVLOGContextStack *stack, uint32_t mask, REDAWorker *worker,
                             const char *message);

// Renders the stack into out, which has room bytes (terminator included): the whole text,
// or ".." and its tail when it needs more than room - 1 characters.
void ADVLOGContextStack_render(ADVLOGContextStack *stack, char *out, int32_t room);

// The per-worker object's create and destroy functions; their parameter is the manager pool.
void *ADVLOGLoggerDeviceMgr_createPerWorker(void *managerPool, REDAWorker *worker);
void ADVLOGLoggerDeviceMgr_destroyPerWorker(void *manager, void *managerPool, REDAWorker *worker);
// Gives line to each device of manager in slot order, or to the global manager's devices
// when manager has none.
void ADVLOGLoggerDeviceMgr_write(ADVLOGLoggerDeviceMgr *manager, REDAWorker *worker, const char *line);

// The built-in devices' functions.
void ADVLOGLoggerDeviceBuiltin_fileWrite(ADVLOGLoggerDevice *device, REDAWorker *worker, const char *line);
// Closes the device's file. The logger itself never calls it (see ADVLOGLoggerDevice).
void ADVLOGLoggerDeviceBuiltin_fileClose(ADVLOGLoggerDevice *device);
void ADVLOGLoggerDeviceBuiltin_stdioWrite(ADVLOGLoggerDevice *device, REDAWorker *worker, const char *line);
