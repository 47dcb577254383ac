// Lines are built on the caller's stack, so any thread may log at any time; whether
// lines of different threads interleave is the output function's business.
//
// The masks and the two output functions are words that the configuration changes rarely
// while other threads log: they are read and written as relaxed atomics, and a statement may
// see an old or a new value. The print format is a plain word, set before logging starts.

#include "platform/log/log.h"
#include "platform/log/repeated_lines.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "platform/port/console.h"

// Builds each log line in a fixed buffer on the caller's stack and passes it to one of two
// replaceable output functions, one for messages and one for debug prints; both start as the
// console. The dump helpers for integers and arrays are built on the debug print, so they follow
// that output and leave the message count alone. Masks decide elsewhere whether a statement logs;
// here they are only stored and set. A separate table under a mutex remembers lately said lines,
// so that a repeated line can be held back to one per second and its suppressed repeats counted.
uint32_t QAVLogPrintFormat = QAVLog_PRINT_FORMAT_DEFAULT;

QAVLogModuleMask QAVLog_g_maskOsapi = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskClock = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskReda = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskAdvlog = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskEvent = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskCdr = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskTransport = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskNetio = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskMig = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskCommend = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskDisc = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskPres = {0xffff, QAVLog_LEVEL_ERROR};
// This submodule mask is 24 bits wide where the other modules start with 16, so submodule bits
// above 0xffff are enabled here by default too.
QAVLogModuleMask QAVLog_g_maskDds = {0xffffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskDatabaseBinding = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskWriterHistory = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskXml = {0xffff, QAVLog_LEVEL_ERROR};
QAVLogModuleMask QAVLog_g_maskApiReserved = {0xffff, QAVLog_LEVEL_ERROR};

namespace {

// One counter per thread needs no atomics. Constant initialisation keeps it usable from a thread's
// first message on.
constinit thread_local uint32_t QAVLog_g_threadMessageCount = 0;

// Both pointers are constant-initialised, so code that logs during static initialisation already
// finds the console. They start equal, which QAVLog_setOutputFunction reads as "not separated
// yet".
std::atomic<QAVLogOutputFunction> QAVLog_g_messageOutput{QAVLog_printToConsole};
std::atomic<QAVLogOutputFunction> QAVLog_g_printOutput{QAVLog_printToConsole};

const char QAVLog_TRUNCATION_WARNING[] = "warning: string too long, truncated to 1024\n";

// The two limits bound the prefix of a message: at most 256 name characters, a colon and 19 code
// characters make 276, which leaves 747 of the 1023 usable characters for the text. Raising them
// takes room from the text, and the copies in QAVLog_printMessage rely on them to stay inside the
// line.
constexpr int QAVLog_METHOD_NAME_MAX = 256;
constexpr int QAVLog_CODE_TEXT_MAX = 19;

// Formats into line + length, which has room for QAVLog_LINE_SIZE - 1 - length
// characters. vsnprintf reports the length it needed, where other runtimes report -1:
// both mean the text did not fit, and so does a text that fills the room exactly.
bool QAVLog_formatInto(char *line, int length, const char *format, va_list args) {
    // One byte is kept back for the terminator, hence room + 1 as the size given to vsnprintf.
    // With an empty line of 1024 bytes the room is 1023: a text of 1022 characters counts as
    // fitting, one of 1023 is stored whole but still reported as truncated.
    const int room = QAVLog_LINE_SIZE - 1 - length;
    const int needed = vsnprintf(line + length, (size_t)room + 1, format, args);
    return needed >= 0 && needed < room;
}

// Three blanks per level, each level a separate call of the output function. A dumped line
// therefore reaches the output in several pieces, and output of other threads can land between
// them.
void QAVLog_printIndent(int indent) {
    for (int i = 0; i < indent; ++i) {
        QAVLog_print("   ");
    }
}

void QAVLog_printName(const char *name, int indent) {
    QAVLog_printIndent(indent);
    if (name != NULL) {
        QAVLog_print("%s: ", name);
    }
}

// Counts by repeated division: 99 gives 2, 100 gives 3. Zero and negative values give 1, without
// room for a sign.
int QAVLog_decimalDigits(int value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

// Assembles "method:", then the code, then the formatted text, each part optional, and sends the
// result as one call of the message output. The line is kept terminated after every part because
// any of the later ones may be left out. The arguments must match the template's format.
void QAVLog_printMessage(const char *methodName, const QAVLogMessageTemplate *messageTemplate, ...) {
    char line[QAVLog_LINE_SIZE];
    int length = 0;
    line[0] = '\0';
    line[QAVLog_LINE_SIZE - 1] = '\0';

    if (methodName != NULL) {
        // A longer method name is cut at 256 characters without a warning; only the formatted text
        // can cause the truncation warning.
        length = (int)strnlen(methodName, QAVLog_METHOD_NAME_MAX);
        memcpy(line, methodName, (size_t)length);
        line[length++] = ':';
        line[length] = '\0';
    }
    if ((QAVLogPrintFormat & QAVLog_PRINT_FORMAT_CODE) != 0 && messageTemplate != NULL) {
        char code[32];
        snprintf(code, sizeof(code), "QAV0x%x:", (unsigned)messageTemplate->code);
        const int codeLength = (int)strnlen(code, QAVLog_CODE_TEXT_MAX);
        memcpy(line + length, code, (size_t)codeLength);
        length += codeLength;
        line[length] = '\0';
    }
    // Loaded once, so the warning and its line go to the same function even if another thread
    // changes the output in between.
    const QAVLogOutputFunction output = QAVLog_g_messageOutput.load(std::memory_order_relaxed);
    if (messageTemplate != NULL && messageTemplate->format != NULL &&
        (QAVLogPrintFormat & QAVLog_PRINT_FORMAT_TEXT) != 0) {
        va_list args;
        va_start(args, messageTemplate);
        const bool fits = QAVLog_formatInto(line, length, messageTemplate->format, args);
        va_end(args);
        if (!fits) {
            // The warning goes out as a line of its own ahead of the shortened line, and is not
            // counted as a message.
            output(QAVLog_TRUNCATION_WARNING);
        }
    }
    // Runs even without a template or with the text format bit off; the line then holds just the
    // prefix, or nothing at all.
    output(line);
    ++QAVLog_g_threadMessageCount;
}

uint32_t QAVLog_getThreadMessageCount(void) {
    return QAVLog_g_threadMessageCount;
}

// Works like QAVLog_printMessage without a prefix, through the debug-print output, and does not
// raise the thread's message count.
void QAVLog_print(const char *format, ...) {
    char line[QAVLog_LINE_SIZE];
    line[0] = '\0';
    va_list args;
    va_start(args, format);
    const bool fits = QAVLog_formatInto(line, 0, format, args);
    va_end(args);
    const QAVLogOutputFunction output = QAVLog_g_printOutput.load(std::memory_order_relaxed);
    if (!fits) {
        output(QAVLog_TRUNCATION_WARNING);
    }
    output(line);
}

int QAVLog_onPreconditionFailure(void) {
    // A place to put a breakpoint: every "!precondition" statement calls it.
    return -1;
}

void QAVLog_setOutputFunction(QAVLogOutputFunction fn) {
    if (fn == NULL) {
        fn = QAVLog_printToConsole;
    }
    // Moving the message output drags the debug-print output along only while the
    // two have not been separated.
    if (QAVLog_g_printOutput.load(std::memory_order_relaxed) ==
        QAVLog_g_messageOutput.load(std::memory_order_relaxed)) {
        QAVLog_g_printOutput.store(fn, std::memory_order_relaxed);
    }
    QAVLog_g_messageOutput.store(fn, std::memory_order_relaxed);
}

void QAVLog_setPrintOutputFunction(QAVLogOutputFunction fn) {
    QAVLog_g_printOutput.store((fn != NULL) ? fn : QAVLog_printToConsole, std::memory_order_relaxed);
}

void QAVLog_setMask(QAVLogModuleMask *mask, uint32_t submoduleMask, uint32_t levelMask) {
    // The masks are plain words, so the compiler's atomic built-ins make the stores atomic. The
    // two stores are independent: a statement running meanwhile may combine the new submodule mask
    // with the old level mask.
    __atomic_store_n(&mask->submoduleMask, submoduleMask, __ATOMIC_RELAXED);
    __atomic_store_n(&mask->levelMask, levelMask, __ATOMIC_RELAXED);
}

QAVLogOutputFunction QAVLog_getDefaultOutputFunction(void) {
    return QAVLog_printToConsole;
}

void QAVLog_printToConsole(const char *line) {
    // The first call opens the console, and the language makes other threads wait for that
    // initialisation. The result is kept for the life of the process: after a failed open every
    // later line is dropped without another try.
    static const bool QAVLog_g_consoleReady = QAVPortConsole_open();
    if (!QAVLog_g_consoleReady || line == NULL) {
        return;
    }
    QAVPortConsole_write(line);
}

// The setters take raw bit masks, not a verbosity number; QAVLog_levelMaskOfVerbosity converts a
// number into a level mask. Both masks are replaced, not merged with the old ones.
#define QAVLog_DEFINE_VERBOSITY_SETTER(name, mask)          \
    void name(uint32_t submoduleMask, uint32_t levelMask) { \
        QAVLog_setMask(&(mask), submoduleMask, levelMask);  \
    }

QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityAdvlog,
                               QAVLog_g_maskAdvlog) QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityClock,
                                                                                   QAVLog_g_maskClock)
    QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityOsapi, QAVLog_g_maskOsapi)
        QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityCommend, QAVLog_g_maskCommend)
            QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityNetio, QAVLog_g_maskNetio)
                QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityTransport, QAVLog_g_maskTransport)
                    QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityMig, QAVLog_g_maskMig)
                        QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityCdr, QAVLog_g_maskCdr)
                            QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityReda, QAVLog_g_maskReda)
                                QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityEvent, QAVLog_g_maskEvent)
                                    QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityDisc, QAVLog_g_maskDisc)
                                        QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityPres,
                                                                       QAVLog_g_maskPres)
                                            QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityWriterHistory,
                                                                           QAVLog_g_maskWriterHistory)
                                                QAVLog_DEFINE_VERBOSITY_SETTER(QAVLog_setVerbosityApiReserved,
                                                                               QAVLog_g_maskApiReserved)

                                                    uint32_t QAVLog_levelMaskOfVerbosity(int verbosity) {
    // Sets one low bit per verbosity step, so each step includes the levels below it: 1 gives 0x1,
    // 3 gives 0x7, 5 and above give 0x1f, zero and negative values give 0 and so no level.
    if (verbosity <= 0) {
        return 0;
    }
    if (verbosity > 5) {
        verbosity = 5;
    }
    return (1u << verbosity) - 1u;
}

// Returns value unchanged so that a printer can test for NULL in the same statement. For a
// non-NULL value the line is left open after "name: ", and the caller must print the value and the
// line end.
const void *QAVLog_printIndentedNameAndNull(const void *value, const char *name, int indent) {
    QAVLog_printName(name, indent);
    if (value == NULL) {
        QAVLog_print("NULL\n");
    }
    return value;
}

const void *QAVLog_printStructHeader(const void *value, const char *name, int indent) {
    // Without a name there is no header line, but a NULL value is still reported, one level
    // deeper. Callers stop when the result is NULL.
    if (name != NULL) {
        QAVLog_printIndent(indent);
        QAVLog_print("%s:\n", name);
    }
    if (value == NULL) {
        QAVLog_printIndent(indent + 1);
        QAVLog_print("NULL\n");
    }
    return value;
}

void QAVLog_printInt(const void *value, const char *name, int indent, int width) {
    if (QAVLog_printIndentedNameAndNull(value, name, indent) == NULL) {
        return;
    }
    // A width of 4 means a two-byte value, read unsigned, so the bits 0xffff print as 65535. Any
    // other width, 0 included, reads four bytes as a signed number. memcpy is used because value
    // may be unaligned.
    if (width == 4) {
        uint16_t shortValue;
        memcpy(&shortValue, value, sizeof(shortValue));
        QAVLog_print("%d\n", (int)shortValue);
    } else {
        int32_t intValue;
        memcpy(&intValue, value, sizeof(intValue));
        QAVLog_print("%d\n", intValue);
    }
}

void QAVLog_printUnsignedShort(const void *value, const char *name, int indent) {
    if (QAVLog_printIndentedNameAndNull(value, name, indent) == NULL) {
        return;
    }
    unsigned short shortValue;
    memcpy(&shortValue, value, sizeof(shortValue));
    QAVLog_print("%hu\n", shortValue);
}

void QAVLog_printLong(const void *value, const char *name, int indent) {
    if (QAVLog_printIndentedNameAndNull(value, name, indent) == NULL) {
        return;
    }
    long longValue;
    memcpy(&longValue, value, sizeof(longValue));
    QAVLog_print("%ld\n", longValue);
}

namespace {

// Common part of both array printers. It prints the header, then each element one level deeper
// under an indexed label, either as an integer itself (inlineInts) or through elementPrinter. With
// neither, or with a count of zero or less, only the header appears.
void QAVLog_printArrayWith(const void *array, int count, int elementSize,
                           QAVLogElementPrintFunction elementPrinter, bool inlineInts, const char *name,
                           int indent) {
    if (QAVLog_printStructHeader(array, name, indent) == NULL) {
        return;
    }

    // The label is the name followed by an index field just wide enough for count - 1;
    // a long name gives way to the field so the label stays within 64 characters.
    constexpr int labelSize = 64;
    char labelFormat[labelSize + 16];
    const char *safeName = (name != NULL) ? name : "";
    const int nameLength = (int)strnlen(safeName, 63);
    memcpy(labelFormat, safeName, (size_t)nameLength);
    labelFormat[nameLength] = '\0';

    // The width comes from the highest index, not the count: 100 elements end at index 99 and need
    // 2 digits. An empty array is treated as index 0 and gets 1.
    const int digits = QAVLog_decimalDigits(count > 1 ? count - 1 : 0);
    const int fieldRoom = digits > 3 ? digits : 3;
    int fieldPosition = nameLength;
    // The field is reckoned with at least 3 characters of width. Example: a name of 60 characters
    // with 2 digits gives 60 + 3 + 3 = 66, over 64, so the field starts at 61 - 3 = 58 and
    // overwrites the end of the name.
    if (nameLength + fieldRoom + 3 > labelSize) {
        fieldPosition = 61 - fieldRoom;
    }
    // Writes a format rather than a label: "%%" becomes a percent sign and "%d" the width, so the
    // name "data" with 2 digits yields "data[%2d]", and the loop turns that into "data[ 0]" up to
    // "data[11]".
    snprintf(labelFormat + fieldPosition, sizeof(labelFormat) - (size_t)fieldPosition, "[%%%dd]", digits);

    const char *element = static_cast<const char *>(array);
    for (int index = 0; index < count; ++index, element += elementSize) {
        char label[labelSize + 16];
        snprintf(label, sizeof(label), labelFormat, index);
        if (inlineInts) {
            QAVLog_printIndent(indent + 1);
            QAVLog_print("%s: ", label);
            // The element size selects the type: 2 is read as an unsigned 16-bit value, any other
            // size as a signed 32-bit one, so inline elements of other sizes must have at least
            // four readable bytes.
            if (elementSize == 2) {
                uint16_t shortValue;
                memcpy(&shortValue, element, sizeof(shortValue));
                QAVLog_print("%d\n", (int)shortValue);
            } else {
                int32_t intValue;
                memcpy(&intValue, element, sizeof(intValue));
                QAVLog_print("%d\n", intValue);
            }
        } else if (elementPrinter != NULL) {
            elementPrinter(element, label, indent + 1);
        }
    }
}

}  // namespace

void QAVLog_printArray(const void *array, int count, int elementSize,
                       QAVLogElementPrintFunction elementPrinter, const char *name, int indent) {
    QAVLog_printArrayWith(array, count, elementSize, elementPrinter, false, name, indent);
}

void QAVLog_printArray(const void *array, int count, int elementSize, QAVLogIntPrintFunction intPrinter,
                       const char *name, int indent) {
    // QAVLog_printInt is recognised by its address and replaced by inline printing, which gives
    // indexed labels and picks the type by elementSize. Called with width 0 it would read four
    // bytes even from two-byte elements.
    if (intPrinter == &QAVLog_printInt) {
        QAVLog_printArrayWith(array, count, elementSize, NULL, true, name, indent);
        return;
    }
    // Any other four-argument printer is called with the default width.
    if (QAVLog_printStructHeader(array, name, indent) == NULL || intPrinter == NULL) {
        return;
    }
    const char *element = static_cast<const char *>(array);
    for (int index = 0; index < count; ++index, element += elementSize) {
        // These elements all carry the plain array name, without an index.
        intPrinter(element, name, indent + 1, 0);
    }
}

// ---- repeated lines ----

const QAVLogMessageTemplate QAVLOG_REPEATED_lld = {
    0x0200002d,
    "!the line before came %lld more times since it was said last (said at most once a second)\n"};

namespace {

// The lines said lately, by method and text: when each was last said and how many were not since.
struct QAVLogSaid {
    // Hash from QAVLog_keyOf; 0 marks a slot that has not been used.
    uint64_t key;
    int64_t saidAt;
    int64_t unsaid;
};
constexpr size_t QAVLog_SAID_LINES = 32;
// A ring of 32 slots filled in turn. The mutex guards the slots and the next position together.
QAVLogSaid QAVLog_said[QAVLog_SAID_LINES];
size_t QAVLog_nextSaid = 0;
std::mutex QAVLog_saidMutex;

uint64_t QAVLog_keyOf(const char *methodName, const char *text) {
    uint64_t key = 1469598103934665603ull;  // FNV-1a over both texts
    // The line break between the texts keeps "ab" + "c" apart from "a" + "bc". A NULL part counts
    // as empty.
    for (const char *part : {methodName, "\n", text}) {
        for (const char *c = part != nullptr ? part : ""; *c != '\0'; ++c) {
            key = (key ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
        }
    }
    // Zero is reserved for unused slots; a text hashing to it would otherwise match one of them.
    return key == 0 ? 1 : key;
}

}  // namespace

// Returns 1 when the caller should say the line and 0 when it should stay silent. Example: a line
// said at 0 ms and repeated at 300 and 600 gets 0 twice; at 1100 it gets 1 with *unsaidOut = 2,
// and the count starts again.
int QAVLog_sayRepeated(const char *methodName, const char *text, int64_t *unsaidOut) {
    *unsaidOut = 0;
    const uint64_t key = QAVLog_keyOf(methodName, text);
    // The steady clock keeps the one-second interval independent of changes to the system time.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::lock_guard<std::mutex> guard(QAVLog_saidMutex);
    for (QAVLogSaid &said : QAVLog_said) {
        if (said.key != key) {
            continue;
        }
        // The time is taken before the lock, so another thread may have stored a slightly later
        // saidAt; the signed difference is then negative and the line counts as a repeat. saidAt
        // is left alone here, so constant repetition cannot postpone the next saying.
        if (now - said.saidAt < 1000) {
            ++said.unsaid;
            return 0;
        }
        *unsaidOut = said.unsaid;
        said.saidAt = now;
        said.unsaid = 0;
        return 1;
    }
    // A new line takes the slot filled longest ago, even if that one is still repeating. The
    // evicted line's unsaid count is lost, and its next occurrence is said at once as new.
    QAVLog_said[QAVLog_nextSaid] = {key, now, 0};
    QAVLog_nextSaid = (QAVLog_nextSaid + 1) % QAVLog_SAID_LINES;
    return 1;
}
