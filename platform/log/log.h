#pragma once
// The middleware's one log call and its message catalogue.
//
// Every statement is guarded at its call site by two bit tests on its module's
// {submodule mask, level mask}; QAVLog_logIf makes the tests before any argument
// is evaluated, so a disabled statement costs two loads and two ands.
// QAVLog_printMessage itself tests nothing: the caller has already decided.

#include <cstdint>

// One entry of the message catalogue. The code is laid out 0x02MMSNNN: module MM,
// submodule S, number NNN. The format carries its own trailing "\n".
struct QAVLogMessageTemplate {
    int32_t code;
    const char *format;
};

// Per module, in writable process-wide memory. Changed rarely and without a lock:
// a statement may see the old or the new value. Each word is read (QAVLog_maskWord) and
// written (QAVLog_setMask) as a relaxed atomic: a change while other threads log is no
// data race, and costs a statement nothing over a plain load.
struct QAVLogModuleMask {
    uint32_t submoduleMask;
    uint32_t levelMask;
};

// A zero-terminated line; the line already holds its own line end.
typedef void (*QAVLogOutputFunction)(const char *line);

// Level bits of every module's level mask.
constexpr uint32_t QAVLog_LEVEL_ERROR = 0x1;
constexpr uint32_t QAVLog_LEVEL_WARNING = 0x2;
constexpr uint32_t QAVLog_LEVEL_LOCAL = 0x4;      // creation, deletion, reference counts
constexpr uint32_t QAVLog_LEVEL_REMOTE = 0x8;     // remote entities, discovery
constexpr uint32_t QAVLog_LEVEL_PERIODIC = 0x10;  // per-message and per-wake-up traces
constexpr uint32_t QAVLog_LEVEL_CONTENT = 0x20;   // detailed status changes

// Bits of QAVLogPrintFormat.
constexpr uint32_t QAVLog_PRINT_FORMAT_CODE = 0x1;
constexpr uint32_t QAVLog_PRINT_FORMAT_TEXT = 0x2;
constexpr uint32_t QAVLog_PRINT_FORMAT_DEFAULT = QAVLog_PRINT_FORMAT_TEXT;

// A line is built in this many bytes and so holds at most one less.
constexpr int QAVLog_LINE_SIZE = 1024;

extern uint32_t QAVLogPrintFormat;

// The module masks. Defaults {0xffff, 1}; the DDS API's {0xffffff, 1}.
extern QAVLogModuleMask QAVLog_g_maskOsapi;            // 0x02
extern QAVLogModuleMask QAVLog_g_maskClock;            // 0x03
extern QAVLogModuleMask QAVLog_g_maskReda;             // 0x04
extern QAVLogModuleMask QAVLog_g_maskAdvlog;           // 0x05
extern QAVLogModuleMask QAVLog_g_maskEvent;            // 0x06
extern QAVLogModuleMask QAVLog_g_maskCdr;              // 0x07
extern QAVLogModuleMask QAVLog_g_maskTransport;        // 0x08
extern QAVLogModuleMask QAVLog_g_maskNetio;            // 0x09
extern QAVLogModuleMask QAVLog_g_maskMig;              // 0x0a
extern QAVLogModuleMask QAVLog_g_maskCommend;          // 0x0b
extern QAVLogModuleMask QAVLog_g_maskDisc;             // 0x0c
extern QAVLogModuleMask QAVLog_g_maskPres;             // 0x0d
extern QAVLogModuleMask QAVLog_g_maskDds;              // 0x0f
extern QAVLogModuleMask QAVLog_g_maskDatabaseBinding;  // 0x15
extern QAVLogModuleMask QAVLog_g_maskWriterHistory;    // 0x16
extern QAVLogModuleMask QAVLog_g_maskXml;              // 0x1b
extern QAVLogModuleMask QAVLog_g_maskApiReserved;      // read by no statement

// One word of a module mask as a statement reads it.
#define QAVLog_maskWord(word) __atomic_load_n(&(word), __ATOMIC_RELAXED)

#define QAVLog_isEnabled(mask, submoduleBit, levelBit)          \
    (((QAVLog_maskWord((mask).levelMask) & (levelBit)) != 0) && \
     ((QAVLog_maskWord((mask).submoduleMask) & (submoduleBit)) != 0))

// QAVLog_logIf(QAVLog_g_maskOsapi, 0x2, QAVLog_LEVEL_ERROR, METHOD_NAME, &QAVLOG_MALLOC_FAILURE_lu, size);
#define QAVLog_logIf(mask, submoduleBit, levelBit, ...)       \
    do {                                                      \
        if (QAVLog_isEnabled(mask, submoduleBit, levelBit)) { \
            QAVLog_printMessage(__VA_ARGS__);                 \
        }                                                     \
    } while (0)

// Formats "method:", "QAV0x%x:" (print format bit 0x1) and the message (bit 0x2)
// into one line of at most 1023 characters and hands it to the message output.
void QAVLog_printMessage(const char *methodName, const QAVLogMessageTemplate *messageTemplate, ...);

// How many lines QAVLog_printMessage has printed on the calling thread. A caller whose callee may
// already have said why it failed reads it before and after the call and adds no line of its own
// when the callee said one.
uint32_t QAVLog_getThreadMessageCount(void);

// Free text, no method name and no code, to the debug-print output; no mask tested.
void QAVLog_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Called after every "!precondition\n" statement, printed or not; returns -1.
int QAVLog_onPreconditionFailure(void);

// Both words of *mask; a statement on another thread sees each word old or new.
void QAVLog_setMask(QAVLogModuleMask *mask, uint32_t submoduleMask, uint32_t levelMask);

void QAVLog_setOutputFunction(QAVLogOutputFunction fn);
void QAVLog_setPrintOutputFunction(QAVLogOutputFunction fn);
QAVLogOutputFunction QAVLog_getDefaultOutputFunction(void);
void QAVLog_printToConsole(const char *line);

void QAVLog_setVerbosityAdvlog(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityClock(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityOsapi(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityCommend(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityNetio(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityTransport(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityMig(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityCdr(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityReda(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityEvent(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityDisc(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityPres(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityWriterHistory(uint32_t submoduleMask, uint32_t levelMask);
void QAVLog_setVerbosityApiReserved(uint32_t submoduleMask, uint32_t levelMask);

// The level mask that a program's verbosity option 0 to 5 stands for: 0, 1, 3, 7,
// 15 or 31 (each level adds the next level bit). Values outside are clamped.
uint32_t QAVLog_levelMaskOfVerbosity(int verbosity);

// Structure printing through QAVLog_print; indent counts units of three blanks.
typedef void (*QAVLogElementPrintFunction)(const void *value, const char *name, int indent);

const void *QAVLog_printIndentedNameAndNull(const void *value, const char *name, int indent);
const void *QAVLog_printStructHeader(const void *value, const char *name, int indent);
// width 4 prints the value as an unsigned 16-bit number, any other as signed 32-bit.
void QAVLog_printInt(const void *value, const char *name, int indent, int width);
void QAVLog_printUnsignedShort(const void *value, const char *name, int indent);
void QAVLog_printLong(const void *value, const char *name, int indent);
typedef void (*QAVLogIntPrintFunction)(const void *value, const char *name, int indent, int width);

void QAVLog_printArray(const void *array, int count, int elementSize,
                       QAVLogElementPrintFunction elementPrinter, const char *name, int indent);
// With QAVLog_printInt as the printer the elements are printed inline: unsigned
// 16-bit when elementSize is 2, else signed 32-bit.
void QAVLog_printArray(const void *array, int count, int elementSize, QAVLogIntPrintFunction intPrinter,
                       const char *name, int indent);
