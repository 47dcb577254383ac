// A durable writer history over a stand-in ODBC driver whose results come from the input: the
// history is created over tables that exist already (its WH row is there), so it restores from
// rows the input makes up; then the input drives its slots that read rows back (find_sample, the
// sample and instance walks, find_instance, the first available and reclaimable numbers, lifespan
// and keep-duration pruning, deadlines, purges and writes that make room), and the history is
// destroyed. Every fetch fills each bound column from the input: numbers of any value, data of
// any length indicator (NULL, near the column's size, past it, or anything) into buffers of
// exactly the size the history bound. A statement may also fail, as a database's may.
//
// A history restored to number on far past its oldest row is driven like any other: making room
// finds each stored row with one query, whatever gap of numbers lies before it.
//
// Input: a head of 4 octets (dialect, key kind, in-memory state, history kind), then what the
// driver and the operations read in turn; once it runs out every select finds nothing.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "writer_history/registry/plugin_list.h"

namespace {

// One cursor serves both the fake driver and the operations, so the meaning of an octet depends on
// every read before it. An extra read anywhere shifts all that follows, and saved inputs then take
// other paths.
struct FuzzInput {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;

    // Past the end this gives 0 and leaves the cursor where it is, so callers need no length check
    // and exhausted() stays true.
    uint8_t u8() { return at < size ? data[at++] : 0; }
    // The first octet read is the highest: 01 02 03 04 gives 0x01020304. If only 01 02 are left,
    // the missing octets read as zeros and the result is 0x01020000.
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | u8();
        }
        return value;
    }
    bool exhausted() const { return at >= size; }
    // A stored number: mostly small, at times anything.
    int64_t number() {
        // One octet picks the form, the next ones the value: 0 to 7, 0 to 255, 0 down to -255, or
        // a full 64 bits from eight octets. An exhausted input picks the first form and gives 0.
        switch (u8() % 4) {
            case 0:
                return u8() % 8;
            case 1:
                return u8();
            case 2:
                return -static_cast<int64_t>(u8());
            default:
                return static_cast<int64_t>((static_cast<uint64_t>(u32()) << 32) | u32());
        }
    }
    // Makes up the length indicator of a variable-size column, independent of the octets stored in
    // it.
    SQLLEN length(SQLLEN columnSize) {
        switch (u8() % 5) {
            case 0:
                return SQL_NULL_DATA;
            case 1:
                // The remainder runs one past the column: a size of 64 allows 0 to 65. Adding 2
                // also keeps the divisor above zero for a column of size 0.
                return static_cast<SQLLEN>(u8() % (columnSize + 2));
            case 2:
                return columnSize + static_cast<SQLLEN>(u8());  // the driver cut the value short
            case 3:
                // The cast through int32_t keeps the sign, so negative lengths other than
                // SQL_NULL_DATA turn up too.
                return static_cast<SQLLEN>(static_cast<int32_t>(u32()));
            default:
                return columnSize;
        }
    }
};

// Global because the ODBC entry points have fixed signatures with no room for a context.
// LLVMFuzzerTestOneInput sets it afresh for each input.
FuzzInput input;
// The SQLSTATE of the last refused statement: five characters and the NUL, copied whole.
// FuzzOdbc_run writes it on a failure and FuzzOdbc_error reports it; a later success does not
// reset it.
char lastState[6] = "00000";

// A column as the caller bound it. The pointers belong to the caller and are written at each
// fetch, so they must stay valid until the column is unbound or bound anew.
struct FuzzColumn {
    SQLSMALLINT type = 0;
    SQLPOINTER pointer = nullptr;
    SQLLEN size = 0;
    SQLLEN *indicator = nullptr;
};

// The two flags come from the statement's text and last over repeated executions; rowsLeft belongs
// to a single execution and counts down with each fetch.
struct FuzzStatement {
    std::vector<FuzzColumn> columns;
    bool select = false;
    bool insertOfWriterHistoryRow = false;
    int rowsLeft = 0;
};

struct FuzzHandle {
    int kind;
};

// The comparison ignores letter case and stops at the NUL of a text shorter than the prefix, so a
// short text simply does not match.
bool FuzzOdbc_startsWith(const SQLCHAR *text, const char *prefix) {
    return strncasecmp(reinterpret_cast<const char *>(text), prefix, strlen(prefix)) == 0;
}

SQLRETURN FuzzOdbc_allocEnv(SQLHENV *out) {
    *out = new FuzzHandle{1};
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_allocConnect(SQLHENV, SQLHDBC *out) {
    *out = new FuzzHandle{2};
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_allocStmt(SQLHDBC, SQLHSTMT *out) {
    *out = new FuzzStatement();
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_freeEnv(SQLHENV handle) {
    delete static_cast<FuzzHandle *>(handle);
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_freeConnect(SQLHDBC handle) {
    delete static_cast<FuzzHandle *>(handle);
    return SQL_SUCCESS;
}
// Only SQL_DROP ends the handle. SQL_UNBIND forgets the columns but keeps the rows, SQL_CLOSE
// drops the rows but keeps the columns for the next execution, and any other option succeeds
// without effect.
SQLRETURN FuzzOdbc_freeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    auto *statement = static_cast<FuzzStatement *>(handle);
    if (statement == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    if (option == SQL_DROP) {
        delete statement;
    } else if (option == SQL_UNBIND) {
        statement->columns.clear();
    } else if (option == SQL_CLOSE) {
        statement->rowsLeft = 0;
    }
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_bindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER pointer,
                           SQLLEN size, SQLLEN *indicator) {
    auto *statement = static_cast<FuzzStatement *>(handle);
    if (statement == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // ODBC numbers result columns from 1, so column 3 lands in columns[2] and 0 would index before
    // the start. The upper bound keeps the resize below small.
    if (column == 0 || column > 64) {
        return SQL_ERROR;
    }
    // Columns may be bound in any order. Binding column 3 first creates entries for 1 and 2 with a
    // null pointer, which FuzzOdbc_fill skips. The vector never shrinks here, so earlier bindings
    // survive.
    if (statement->columns.size() < column) {
        statement->columns.resize(column);
    }
    statement->columns[column - 1] = {type, pointer, size, indicator};
    return SQL_SUCCESS;
}
// Parameters are dropped: nothing is stored, so what the history writes has no influence on the
// rows it later reads.
SQLRETURN FuzzOdbc_bindParameter(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                 SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_connect(SQLHDBC, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT) {
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_disconnect(SQLHDBC) {
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *state, SQLINTEGER *nativeError,
                         SQLCHAR *message, SQLSMALLINT messageSize, SQLSMALLINT *length) {
    memcpy(state, lastState, sizeof(lastState));
    *nativeError = 1;
    snprintf(reinterpret_cast<char *>(message), static_cast<size_t>(messageSize), "refused by the fuzzer");
    *length = static_cast<SQLSMALLINT>(strlen(reinterpret_cast<char *>(message)));
    return SQL_SUCCESS;
}

// A statement runs: the WH row's insert finds the row there (the history restores); any other may
// fail now and then; a select finds a few rows while the input lasts.
// A statement never prepared is refused as a driver manager refuses it.
SQLRETURN FuzzOdbc_run(FuzzStatement *statement) {
    if (statement == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Cleared before either failure below, so a refused execution cannot leave rows of the
    // previous one to be fetched.
    statement->rowsLeft = 0;
    if (statement->insertOfWriterHistoryRow) {
        // 23000 is the SQLSTATE class for a broken integrity constraint, which is how a database
        // reports a duplicate key. This branch reads no input.
        memcpy(lastState, "23000", sizeof(lastState));
        return SQL_ERROR;
    }
    // Eight of the 256 octet values fail (31, 63, up to 255). An exhausted input reads 0, so no
    // statement fails this way after the end.
    if (input.u8() % 32 == 31) {
        memcpy(lastState, "HY000", sizeof(lastState));
        return SQL_ERROR;
    }
    if (statement->select) {
        // Between 0 and 3 rows. Other statements keep 0, so a fetch on them reports SQL_NO_DATA.
        statement->rowsLeft = input.u8() % 4;
    }
    return SQL_SUCCESS;
}
// Must run before FuzzOdbc_run, which acts on these flags. The space closing the INSERT prefix
// keeps tables whose names merely begin with WH from matching.
void FuzzOdbc_noteText(FuzzStatement *statement, const SQLCHAR *text) {
    statement->select = FuzzOdbc_startsWith(text, "SELECT");
    statement->insertOfWriterHistoryRow = FuzzOdbc_startsWith(text, "INSERT INTO WH ");
}
SQLRETURN FuzzOdbc_prepare(SQLHSTMT handle, SQLCHAR *text, SQLINTEGER) {
    if (handle == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    FuzzOdbc_noteText(static_cast<FuzzStatement *>(handle), text);
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_execDirect(SQLHSTMT handle, SQLCHAR *text, SQLINTEGER) {
    auto *statement = static_cast<FuzzStatement *>(handle);
    if (statement == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    FuzzOdbc_noteText(statement, text);
    return FuzzOdbc_run(statement);
}
SQLRETURN FuzzOdbc_execute(SQLHSTMT handle) {
    return FuzzOdbc_run(static_cast<FuzzStatement *>(handle));
}
// Writes one value and then its indicator, taking octets in that order. The value is written even
// when the indicator says NULL, so a caller that ignores the indicator reads made-up data.
void FuzzOdbc_fill(FuzzColumn &column) {
    if (column.pointer == nullptr) {
        return;
    }
    SQLLEN width = 0;
    switch (column.type) {
        case SQL_C_SBIGINT: {
            const int64_t value = input.number();
            // Fixed-size types ignore the bound size, as ODBC does, so the buffer must hold the
            // whole type. memcpy asks for no alignment of the caller's pointer.
            memcpy(column.pointer, &value, sizeof(value));
            width = 8;
            break;
        }
        case SQL_C_SLONG:
        case SQL_C_ULONG: {
            // Only the low 32 bits are kept: small and negative numbers survive as they are, while
            // a 64-bit one becomes an arbitrary 32-bit value.
            const int32_t value = static_cast<int32_t>(input.number());
            memcpy(column.pointer, &value, sizeof(value));
            width = 4;
            break;
        }
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
            *static_cast<uint8_t *>(column.pointer) = static_cast<uint8_t>(input.number());
            width = 1;
            break;
        default:  // binary and character data: the bound buffer's octets, whatever the length says
            // Fills exactly the bound size and adds no closing NUL, so character data may come
            // without one. If the bound size overstates the real buffer, this loop writes past it.
            for (SQLLEN i = 0; i < column.size; ++i) {
                static_cast<uint8_t *>(column.pointer)[i] = input.u8();
            }
            width = column.size;
            break;
    }
    // Binary and character columns get any length that FuzzInput::length makes up. The others get
    // their true width, or NULL for one octet value in eight, which includes the 0 of an exhausted
    // input.
    if (column.indicator != nullptr) {
        *column.indicator = column.type == SQL_C_BINARY || column.type == SQL_C_CHAR
                                ? input.length(width)
                                : (input.u8() % 8 == 0 ? SQL_NULL_DATA : width);
    }
}
SQLRETURN FuzzOdbc_fetch(SQLHSTMT handle) {
    auto *statement = static_cast<FuzzStatement *>(handle);
    if (statement == nullptr) {
        return SQL_INVALID_HANDLE;
    }
    // Checking the input as well as the count ends every fetch loop soon after the octets run out,
    // instead of handing out rows of zeros.
    if (statement->rowsLeft <= 0 || input.exhausted()) {
        statement->rowsLeft = 0;
        return SQL_NO_DATA;
    }
    --statement->rowsLeft;
    for (FuzzColumn &column : statement->columns) {
        FuzzOdbc_fill(column);
    }
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_getInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                           SQLSMALLINT *length);
// The count, 0 to 2, has no tie to the statement that ran, so the caller meets updates that
// touched no row as well as more than one.
SQLRETURN FuzzOdbc_rowCount(SQLHSTMT, SQLLEN *count) {
    *count = input.u8() % 3;
    return SQL_SUCCESS;
}
SQLRETURN FuzzOdbc_setConnectOption(SQLHDBC, SQLUSMALLINT, SQLULEN) {
    return SQL_SUCCESS;
}
// Commit and rollback alike succeed and change nothing, since no data is held.
SQLRETURN FuzzOdbc_transact(SQLHENV, SQLHDBC, SQLUSMALLINT) {
    return SQL_SUCCESS;
}

// Chosen from the first head octet before the history is created, because FuzzOdbc_getInfo reports
// it as the database product.
const char *productName = "SQLite";

SQLRETURN FuzzOdbc_getInfo(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                           SQLSMALLINT *length) {
    const char *text = type == SQL_DBMS_NAME ? productName : "10.11";
    // The copy is cut to the caller's size, but the length reported is that of the full text, as
    // ODBC does for a value that did not fit.
    snprintf(static_cast<char *>(value), static_cast<size_t>(size), "%s", text);
    *length = static_cast<SQLSMALLINT>(strlen(text));
    return SQL_SUCCESS;
}

// Starts from an all-null table, so an entry point not assigned here stays null. A history that
// begins to call another ODBC function needs a fake for it here.
DLDRIVEROdbc FuzzOdbc_driver() {
    DLDRIVEROdbc d = {};
    d.SQLAllocConnect = FuzzOdbc_allocConnect;
    d.SQLAllocEnv = FuzzOdbc_allocEnv;
    d.SQLAllocStmt = FuzzOdbc_allocStmt;
    d.SQLBindCol = FuzzOdbc_bindCol;
    d.SQLBindParameter = FuzzOdbc_bindParameter;
    d.SQLConnect = FuzzOdbc_connect;
    d.SQLDisconnect = FuzzOdbc_disconnect;
    d.SQLError = FuzzOdbc_error;
    d.SQLExecDirect = FuzzOdbc_execDirect;
    d.SQLExecute = FuzzOdbc_execute;
    d.SQLFetch = FuzzOdbc_fetch;
    d.SQLFreeConnect = FuzzOdbc_freeConnect;
    d.SQLFreeEnv = FuzzOdbc_freeEnv;
    d.SQLFreeStmt = FuzzOdbc_freeStmt;
    d.SQLGetInfo = FuzzOdbc_getInfo;
    d.SQLPrepare = FuzzOdbc_prepare;
    d.SQLRowCount = FuzzOdbc_rowCount;
    d.SQLSetConnectOption = FuzzOdbc_setConnectOption;
    d.SQLTransact = FuzzOdbc_transact;
    return d;
}

int32_t FuzzOdbc_initializeSample(WriterHistoryCallbacks *, WriterHistorySample *sample,
                                  WriterHistoryInstance *instance, int32_t, int32_t, const void *,
                                  const void *) {
    // The instance is linked only when one is given; otherwise the sample keeps what it had.
    if (instance != nullptr) {
        sample->instance = instance;
    }
    // Writes a fixed payload of three octets into the first encapsulation's buffer, when there is
    // one. That buffer must hold at least three; the entry point sets a sample size of 64.
    if (sample->serializedData != nullptr && sample->serializedData[0].buffer.pointer != nullptr) {
        memcpy(sample->serializedData[0].buffer.pointer, "abc", 3);
        sample->serializedData[0].buffer.length = 3;
    }
    return 0;
}
int32_t FuzzOdbc_initializeInstance(WriterHistoryCallbacks *, WriterHistoryInstance *, int32_t,
                                    const void *) {
    return 0;
}
int32_t FuzzOdbc_onReplaceInstance(WriterHistoryCallbacks *, const MIGKeyHash *) {
    return 0;
}

struct FuzzClock {
    QAVClock clock;  // first: the history is given &clock
    QAVClockTime now;
};
// Gets from the QAVClock back to the FuzzClock around it, which works only while clock is the
// first member. Time stands still between operations, so the same input always sees the same
// times.
int FuzzClock_getTime(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<FuzzClock *>(clock)->now;
    return 1;
}

// Only four different keys exist, so operations often name an instance that an earlier one used.
MIGKeyHash FuzzOdbc_key() {
    MIGKeyHash key = {};
    key.value[0] = static_cast<uint8_t>(input.u8() % 4);
    key.length = 16;
    return key;
}

// Stays within 0 to 15, close to the small numbers that FuzzInput::number mostly puts in the rows,
// so that lookups have a chance to match.
REDASequenceNumber FuzzOdbc_sn() {
    return {0, static_cast<uint32_t>(input.u8() % 16)};
}

// One slot of the history, chosen by the input, with its loans given back.
void FuzzOdbc_operate(WriterHistoryPlugin *p, WriterHistoryPluginHistory *h, QAVClockTime *now) {
    // Moves the history's clock as well, since now points into it. Time advances 0 to 3 seconds
    // and never goes back: passing the 5 second deadline takes at least two operations, and the 10
    // second lifespan four.
    now->sec += input.u8() % 4;
    WriterHistorySample *sample = nullptr;
    WriterHistoryInstance *instance = nullptr;
    REDASequenceNumber a = {}, b = {}, c = {}, d = {};
    QAVClockTime time = {};
    int32_t count = 0;
    switch (input.u8() % 12) {
        case 0: {
            const REDASequenceNumber sn = FuzzOdbc_sn();
            // A loan is returned only if the call succeeded and gave a sample; a find that matches
            // nothing leaves the pointer null.
            if (p->findSample(p, &sample, &a, &b, &c, &d, h, 0, &sn, now) == 0 && sample != nullptr) {
                p->returnSampleLoan(p, nullptr, h, sample, now);
            }
            break;
        }
        case 1: {
            const REDASequenceNumber sn = FuzzOdbc_sn();
            if (p->beginSampleIteration(p, h, 0, &sn) == 0) {
                // The work is done in the condition. The walk stops after four samples, at a
                // failure or at a null sample, so it is often ended before it is complete. The end
                // call is paired with a successful begin.
                for (int i = 0; i < 4 && p->nextSample(p, &sample, h, 0) == 0 && sample != nullptr; ++i) {
                }
                p->endSampleIteration(p, h, 0);
            }
            break;
        }
        case 2:
            // Same pattern as the sample walk: at most four steps, and an end only after a begin
            // that succeeded.
            if (p->beginInstanceIteration(p, h, nullptr) == 0) {
                for (int i = 0; i < 4 && p->nextInstance(p, &instance, h) == 0 && instance != nullptr; ++i) {
                }
                p->endInstanceIteration(p, h);
            }
            break;
        case 3: {
            const MIGKeyHash key = FuzzOdbc_key();
            if (p->findInstance(p, &instance, h, &key, 0) == 0 && instance != nullptr) {
                p->returnInstanceLoan(p, nullptr, h, instance);
            }
            break;
        }
        case 4: {
            const REDASequenceNumber sn = FuzzOdbc_sn();
            p->changeFirstNonReclaimableSn(p, &count, &a, h, 0, &sn, now);
            break;
        }
        case 5:
            p->getFirstAvailableSn(p, &a, &b, h, 1, nullptr);
            p->getFirstNonReclaimableSn(p, &a, &time, h, 1, nullptr);
            break;
        case 6:
            p->pruneLifespanExpiredSamples(p, &count, h, now, input.u8() & 1);
            break;
        case 7:
            p->checkSampleKeepDuration(p, &count, &a, &time, h, 1, nullptr, now);
            break;
        case 8: {
            MIGKeyHash missed = {};
            QAVClockTime next = {};
            p->checkDeadline(p, &count, &missed, &next, h, now);
            break;
        }
        case 9: {
            const MIGKeyHash key = FuzzOdbc_key();
            p->purgeInstance(p, h, &key);
            break;
        }
        case 10:
            p->getNonReclaimableSamplesCount(p, &count, h, 1, nullptr);
            break;
        // Reached by remainder 11 alone, so a write is as likely as any other slot.
        default: {
            const MIGKeyHash key = FuzzOdbc_key();
            const int32_t kind = input.u8() % 4;
            // Key and kind are read into locals first, which fixes the order in which they take
            // their octets. The returned sample is given back at once, so no loan is held from one
            // operation to the next.
            if (p->addSample(p, &count, &sample, nullptr, &a, &b, h, kind, &key, nullptr, 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr, now, 1) == 0 &&
                sample != nullptr) {
                p->returnSampleLoan(p, nullptr, h, sample, now);
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    // The cursor points into the local copy, so nothing may read input after this function
    // returns. Setting it and lastState here keeps one run from affecting the next.
    input = {copy.data(), copy.size(), 0};
    memcpy(lastState, "00000", sizeof(lastState));
    static const char *const PRODUCTS[] = {"SQLite", "MySQL", "TimesTen", "Other"};
    // The four head octets are read in this order. For example 01 00 01 00 gives MySQL, a keyed
    // history, in-memory state "1" and a shape with every option off; an empty input gives SQLite,
    // keyed and "0".
    productName = PRODUCTS[input.u8() % 4];
    const bool keyless = input.u8() & 1;
    const char *inMemoryState = (input.u8() & 1) ? "1" : "0";
    const uint8_t historyShape = input.u8();

    // Static, so the address handed out below stays valid whenever the history calls the driver.
    static DLDRIVEROdbc driver = FuzzOdbc_driver();
    char driverAddress[32];
    // Attributes are strings, so the driver table travels as the text of its address. A 64-bit
    // pointer needs about 19 octets with its prefix and NUL, well within 32.
    snprintf(driverAddress, sizeof(driverAddress), "%p", static_cast<void *>(&driver));

    PRESPsWriterHistoryPluginList registry = {};
    if (PRESPsWriterHistoryPluginList_initialize(&registry) != 1) {
        return 0;
    }
    PRESProperty entry = {const_cast<char *>("dds.data_writer.history.plugin_name"),
                          const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
    PRESSequenceProperty properties = {1, 1, &entry, 0, 0, nullptr};
    WriterHistoryPlugin *plugin = nullptr;
    if (PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&registry, nullptr, &properties) == 1) {
        plugin = PRESPsWriterHistoryPluginList_findPlugin(&registry, WRITERHISTORY_ODBC_PLUGIN_NAME);
    }
    if (plugin != nullptr) {
        PRESPsServiceEncapsulationInfo encapsulation = {};
        encapsulation.encapsulationId = 1;
        WriterHistorySizeAndAlignment sampleSize = {64, 4};
        WriterHistorySizeAndAlignment keySize = {20, 4};
        WriterHistoryProperty property = {};
        // Each bit of historyShape switches one limit or policy. For example 0x95 (bits 0, 2, 4
        // and 7) gives samples a limit of 8, three samples per instance and keep-last, with no
        // deadline or lifespan, instance replacement 2 and replacement of empty instances.
        property.keyless = keyless ? 1 : 0;
        property.samples = {4, (historyShape & 1) ? 8 : -1, -1};
        property.instances = {4, (historyShape & 2) ? 2 : -1, -1};
        property.maxSamplesPerInstance = (historyShape & 4) ? 3 : -1;
        property.deadlinePeriod = (historyShape & 8) ? QAVClockTime{5, 0} : QAVClockTime_INFINITE;
        property.historyKind =
            (historyShape & 16) ? WRITERHISTORY_HISTORY_KIND_KEEP_LAST : WRITERHISTORY_HISTORY_KIND_KEEP_ALL;
        property.historyDepth = 2;
        property.durabilityKind = 1;
        property.lifespan = (historyShape & 32) ? QAVClockTime{10, 0} : QAVClockTime_INFINITE;
        // The top two bits give 0 to 3, and 3 wraps to 0. Bit 7 also sets the next field, so the
        // pairs that occur are (0,0), (1,0), (2,1) and (0,1).
        property.instanceReplacement = (historyShape >> 6) % 3;
        property.replaceEmptyInstances = historyShape >> 7;
        property.inlineQosMaxSize = 124;
        property.inlineQosAlignment = 4;
        property.sessionCount = 1;
        // With a count of one, each of the three pointers below may refer to a single local.
        // Raising the count means turning them into arrays.
        property.encapsulationCount = 1;
        property.encapsulations = &encapsulation;
        property.maxSampleSizes = &sampleSize;
        property.maxKeySizes = &keySize;
        WriterHistoryCallbacks callbacks = {};
        callbacks.initializeSample = FuzzOdbc_initializeSample;
        callbacks.initializeInstance = FuzzOdbc_initializeInstance;
        callbacks.onReplaceInstance = FuzzOdbc_onReplaceInstance;
        // Restoring is asked for here and works together with the refused WH insert in
        // FuzzOdbc_run. The counts in seq must match the number of entries.
        WriterHistoryAttribute attributes[] = {{"dsn", "fuzz"},
                                               {"restore", "1"},
                                               {"in_memory_state", inMemoryState},
                                               {"driver_ptr", driverAddress}};
        const WriterHistoryAttributeSeq seq = {4, 4, attributes};
        MIGGuid guid = {};
        guid.objectId = 0x102;
        FuzzClock clock = {};
        clock.clock.getTime = FuzzClock_getTime;
        clock.now = {100, 0};
        // A reference, not a copy: FuzzOdbc_operate advances the very time that FuzzClock_getTime
        // returns.
        QAVClockTime &now = clock.now;
        WriterHistoryPluginHistory *history = nullptr;
        // Creation may fail, as made-up rows or a refused statement can stop the restore. That is
        // an ordinary outcome, and the run goes on to the cleanup.
        if (plugin->createHistory(plugin, &history, &property, &callbacks, &guid, &seq, &clock.clock,
                                  &registry) == 0 &&
            history != nullptr) {
            // The cap bounds the work for a long input. Each operation takes at least two octets
            // while they last, one for the time step and one for the choice.
            for (int i = 0; i < 64 && !input.exhausted(); ++i) {
                FuzzOdbc_operate(plugin, history, &now);
            }
            // Comes before the list is deleted, because the plugin was obtained from that list,
            // and while the clock and property locals are still in scope.
            plugin->destroyHistory(plugin, history);
        }
    }
    PRESPsWriterHistoryPluginList_delete(&registry);
    return 0;
}
