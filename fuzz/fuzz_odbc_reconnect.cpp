// The durable writer history's reconnection after its database went away, over a stand-in ODBC
// driver that behaves as a driver manager does with a server that goes away and comes back at
// points the input chooses. Two histories are created on one DSN (sharing their connection, or
// each with its own); the input then writes samples and reads them back through them, lets the
// server drop every connection (each call on a dropped connection then fails with SQLSTATE 08S01,
// or MySQL's "server has gone away"), keeps it away for the next connects, makes single calls fail
// without a loss, refuses disconnections and releases, and lets the second that a history waits
// before it tries to connect again pass. The histories are destroyed and the plug-in deleted at
// the end of the input.
//
// The driver stands in for the driver manager's handles: a disconnection frees every statement
// made on its connection (as the driver manager does), and a statement freed so is a heap block
// given back, so that a history that uses or frees one again is caught (here, by name, or by the
// address sanitizer). A connection handle still connected is not released (function sequence
// error).
//
// Input layout: a head of 2 octets (bit 0 of the first: the histories share their connection;
// the second: the database product), then steps, each an operation octet and what it reads, and
// between them what the driver's calls read in turn once the histories were made (they are made
// without faults): each call on a statement or connection reads one octet (31: the server drops every
// connection now, 30: the same told as native error 2006, 29: this call fails alone, else success; past the
// end of the input every call succeeds). Operation % 8: 0-2 a write (of history op bit 3), 3 a lookup of a
// sample, 4 the first available and non-reclaimable numbers, 5 a second passes for both histories, 6 the
// server drops every connection and stays away for the next [count % 4] connects, 7 the server comes back.
//
// What must hold, or the target aborts: no history uses or frees a statement that its
// connection's disconnection freed, nor a connection handle after its release; when the driver
// refused no disconnection and no release, nothing it gave out is left once the plug-in is gone;
// an operation answers OK, ERROR, UNAVAILABLE (the database unreachable), SAMPLE_NOT_FOUND,
// OUT_OF_RESOURCES or HISTORY_FULL.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "platform/log/log.h"
#include "writer_history/registry/plugin_list.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
    fprintf(stderr, "fuzz_odbc_reconnect: %s (%ld)\n", what, value);
    abort();
}

void discardLine(const char *) {}

struct FuzzInput {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint8_t u8() { return at < size ? data[at++] : 0; }
    bool exhausted() const { return at >= size; }
};
FuzzInput input;

struct Statement;

struct Connection {
    bool connected = false;
    bool dropped = false;  // the server dropped it: every call fails until it is disconnected
    std::set<Statement *> statements;
};

struct Column {
    SQLSMALLINT type = 0;
    SQLPOINTER pointer = nullptr;
    SQLLEN size = 0;
    SQLLEN *indicator = nullptr;
};

struct Statement {
    Connection *connection;
    std::vector<Column> columns;
    bool select = false;
    int rowsLeft = 0;
};

// What the driver gave out and has not taken back.
struct Driver {
    std::set<void *> environments;
    std::set<Connection *> connections;
    std::set<Statement *> statements;
    int refusals = 0;    // disconnections and releases refused
    bool armed = false;  // the input's faults apply: the histories are made without any
    int awayFor = 0;     // connects that fail before the server is back
    char state[6] = "00000";
    SQLINTEGER native = 0;
};
Driver driver;

void setError(const char *state, SQLINTEGER native) {
    memcpy(driver.state, state, sizeof(driver.state));
    driver.native = native;
}

void dropEverything() {
    for (Connection *c : driver.connections) {
        c->dropped = c->connected;
    }
}

Connection *liveConnection(SQLHDBC handle) {
    auto *c = static_cast<Connection *>(handle);
    if (driver.connections.count(c) == 0) {
        fail("a connection handle used after its release", 0);
    }
    return c;
}

Statement *liveStatement(SQLHSTMT handle) {
    auto *s = static_cast<Statement *>(handle);
    if (driver.statements.count(s) == 0) {
        fail("a statement used after its connection's disconnection freed it", 0);
    }
    return s;
}

// A call on a connection: fails while the connection is dropped, or as the input says.
SQLRETURN call(Connection *c) {
    if (c->dropped || !c->connected) {
        setError(c->dropped ? "08S01" : "08003", 0);
        return SQL_ERROR;
    }
    switch (driver.armed ? input.u8() % 32 : 0) {
        case 31:
            dropEverything();
            setError("08S01", 2013);
            return SQL_ERROR;
        case 30:
            dropEverything();
            setError("HY000", 2006);
            return SQL_ERROR;
        case 29:
            setError("HY000", 1);
            return SQL_ERROR;
        default:
            return SQL_SUCCESS;
    }
}

SQLRETURN allocEnv(SQLHENV *out) {
    *out = new int(1);
    driver.environments.insert(*out);
    return SQL_SUCCESS;
}
SQLRETURN freeEnv(SQLHENV handle) {
    if (driver.environments.erase(handle) != 1) {
        fail("an environment released twice", 0);
    }
    delete static_cast<int *>(handle);
    return SQL_SUCCESS;
}
SQLRETURN allocConnect(SQLHENV, SQLHDBC *out) {
    auto *c = new Connection();
    driver.connections.insert(c);
    *out = c;
    return SQL_SUCCESS;
}
SQLRETURN connect(SQLHDBC handle, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT, SQLCHAR *, SQLSMALLINT) {
    Connection *c = liveConnection(handle);
    if (c->connected) {
        setError("08002", 0);
        return SQL_ERROR;
    }
    if (driver.awayFor > 0) {
        --driver.awayFor;
        setError("08001", 2003);
        return SQL_ERROR;
    }
    c->connected = true;
    c->dropped = false;
    return SQL_SUCCESS;
}
SQLRETURN disconnect(SQLHDBC handle) {
    Connection *c = liveConnection(handle);
    if (driver.armed && input.u8() % 16 == 15) {
        ++driver.refusals;
        setError("HY000", 1);
        return SQL_ERROR;
    }
    // The driver manager frees every statement of the connection.
    for (Statement *s : c->statements) {
        driver.statements.erase(s);
        delete s;
    }
    c->statements.clear();
    const bool wasConnected = c->connected;
    c->connected = false;
    c->dropped = false;
    if (!wasConnected) {
        setError("08003", 0);
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}
SQLRETURN freeConnect(SQLHDBC handle) {
    Connection *c = liveConnection(handle);
    if (c->connected) {
        setError("HY010", 0);
        ++driver.refusals;
        return SQL_ERROR;
    }
    if (driver.armed && input.u8() % 16 == 15) {
        ++driver.refusals;
        setError("HY000", 1);
        return SQL_ERROR;
    }
    driver.connections.erase(c);
    delete c;
    return SQL_SUCCESS;
}
SQLRETURN setConnectOption(SQLHDBC handle, SQLUSMALLINT, SQLULEN) {
    return call(liveConnection(handle));
}
SQLRETURN transact(SQLHENV, SQLHDBC handle, SQLUSMALLINT) {
    return call(liveConnection(handle));
}
SQLRETURN allocStmt(SQLHDBC handle, SQLHSTMT *out) {
    Connection *c = liveConnection(handle);
    const SQLRETURN result = call(c);
    if (!SQL_SUCCEEDED(result)) {
        return result;
    }
    auto *s = new Statement{c, {}, false, 0};
    c->statements.insert(s);
    driver.statements.insert(s);
    *out = s;
    return SQL_SUCCESS;
}
SQLRETURN freeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
    Statement *s = liveStatement(handle);
    if (option == SQL_DROP) {
        s->connection->statements.erase(s);
        driver.statements.erase(s);
        delete s;
    } else if (option == SQL_UNBIND) {
        s->columns.clear();
    } else if (option == SQL_CLOSE) {
        s->rowsLeft = 0;
    }
    return SQL_SUCCESS;
}
SQLRETURN bindCol(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER pointer, SQLLEN size,
                  SQLLEN *indicator) {
    Statement *s = liveStatement(handle);
    if (column == 0 || column > 64) {
        return SQL_ERROR;
    }
    if (s->columns.size() < column) {
        s->columns.resize(column);
    }
    s->columns[column - 1] = {type, pointer, size, indicator};
    return SQL_SUCCESS;
}
SQLRETURN bindParameter(SQLHSTMT handle, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                        SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *) {
    liveStatement(handle);
    return SQL_SUCCESS;
}
SQLRETURN prepare(SQLHSTMT handle, SQLCHAR *text, SQLINTEGER) {
    Statement *s = liveStatement(handle);
    s->select = strncasecmp(reinterpret_cast<const char *>(text), "SELECT", 6) == 0;
    return call(s->connection);
}
// The tables are empty: every select finds nothing, every change succeeds.
SQLRETURN run(Statement *s) {
    s->rowsLeft = 0;
    return call(s->connection);
}
SQLRETURN execute(SQLHSTMT handle) {
    return run(liveStatement(handle));
}
SQLRETURN execDirect(SQLHSTMT handle, SQLCHAR *text, SQLINTEGER length) {
    const SQLRETURN prepared = prepare(handle, text, length);
    return SQL_SUCCEEDED(prepared) ? run(liveStatement(handle)) : prepared;
}
SQLRETURN fetch(SQLHSTMT handle) {
    Statement *s = liveStatement(handle);
    const SQLRETURN result = call(s->connection);
    return SQL_SUCCEEDED(result) ? SQL_NO_DATA : result;
}
SQLRETURN rowCount(SQLHSTMT handle, SQLLEN *count) {
    liveStatement(handle);
    *count = 1;
    return SQL_SUCCESS;
}
const char *g_product = "SQLite";
SQLRETURN getInfo(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size,
                  SQLSMALLINT *length) {
    const SQLRETURN result = call(liveConnection(handle));
    if (!SQL_SUCCEEDED(result)) {
        return result;
    }
    const char *text = type == SQL_DBMS_NAME ? g_product : "10.11";
    snprintf(static_cast<char *>(value), static_cast<size_t>(size), "%s", text);
    *length = static_cast<SQLSMALLINT>(strlen(text));
    return SQL_SUCCESS;
}
SQLRETURN error(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                SQLSMALLINT messageSize, SQLSMALLINT *length) {
    memcpy(state, driver.state, sizeof(driver.state));
    *native = driver.native;
    snprintf(reinterpret_cast<char *>(message), static_cast<size_t>(messageSize), "refused by the fuzzer");
    *length = static_cast<SQLSMALLINT>(strlen(reinterpret_cast<char *>(message)));
    return SQL_SUCCESS;
}

DLDRIVEROdbc makeDriver() {
    DLDRIVEROdbc d = {};
    d.SQLAllocConnect = allocConnect;
    d.SQLAllocEnv = allocEnv;
    d.SQLAllocStmt = allocStmt;
    d.SQLBindCol = bindCol;
    d.SQLBindParameter = bindParameter;
    d.SQLConnect = connect;
    d.SQLDisconnect = disconnect;
    d.SQLError = error;
    d.SQLExecDirect = execDirect;
    d.SQLExecute = execute;
    d.SQLFetch = fetch;
    d.SQLFreeConnect = freeConnect;
    d.SQLFreeEnv = freeEnv;
    d.SQLFreeStmt = freeStmt;
    d.SQLGetInfo = getInfo;
    d.SQLPrepare = prepare;
    d.SQLRowCount = rowCount;
    d.SQLSetConnectOption = setConnectOption;
    d.SQLTransact = transact;
    return d;
}

int32_t initializeSample(WriterHistoryCallbacks *, WriterHistorySample *sample,
                         WriterHistoryInstance *instance, int32_t, int32_t, const void *, const void *) {
    if (instance != nullptr) {
        sample->instance = instance;
    }
    if (sample->serializedData != nullptr && sample->serializedData[0].buffer.pointer != nullptr) {
        memcpy(sample->serializedData[0].buffer.pointer, "abc", 3);
        sample->serializedData[0].buffer.length = 3;
    }
    return 0;
}
int32_t initializeInstance(WriterHistoryCallbacks *, WriterHistoryInstance *, int32_t, const void *) {
    return 0;
}
int32_t onReplaceInstance(WriterHistoryCallbacks *, const MIGKeyHash *) {
    return 0;
}

struct FuzzClock {
    QAVClock clock;  // first: the history is given &clock
    QAVClockTime now;
};
int getTime(QAVClock *clock, QAVClockTime *out) {
    *out = reinterpret_cast<FuzzClock *>(clock)->now;
    return 1;
}

void checkAnswer(int32_t answer, const char *what) {
    // Out of resources and history full too: a write of unknown outcome holds its numbers back.
    if (answer != WRITERHISTORY_RETCODE_OK && answer != WRITERHISTORY_RETCODE_ERROR &&
        answer != WRITERHISTORY_RETCODE_UNAVAILABLE && answer != WRITERHISTORY_RETCODE_SAMPLE_NOT_FOUND &&
        answer != WRITERHISTORY_RETCODE_OUT_OF_RESOURCES && answer != WRITERHISTORY_RETCODE_HISTORY_FULL) {
        fail(what, answer);
    }
}

void operate(WriterHistoryPlugin *p, WriterHistoryPluginHistory *histories[2], QAVClockTime *now) {
    const uint8_t op = input.u8();
    WriterHistoryPluginHistory *h = histories[(op >> 3) & 1];
    now->sec += 1;
    WriterHistorySample *sample = nullptr;
    REDASequenceNumber a = {}, b = {}, c = {}, d = {};
    QAVClockTime time = {};
    int32_t count = 0;
    switch (op % 8) {
        case 0:
        case 1:
        case 2: {
            MIGKeyHash key = {};
            key.value[0] = (uint8_t)(op >> 4);
            key.length = 16;
            const int32_t answer = p->addSample(p, &count, &sample, nullptr, &a, &b, h, 0, &key, nullptr, 0,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, now, 1);
            checkAnswer(answer, "a write");
            if (answer == WRITERHISTORY_RETCODE_OK && sample != nullptr) {
                p->returnSampleLoan(p, nullptr, h, sample, now);
            }
            break;
        }
        case 3: {
            const REDASequenceNumber sn = {0, (uint32_t)(op >> 4)};
            const int32_t answer = p->findSample(p, &sample, &a, &b, &c, &d, h, 0, &sn, now);
            checkAnswer(answer, "a lookup");
            if (answer == WRITERHISTORY_RETCODE_OK && sample != nullptr) {
                p->returnSampleLoan(p, nullptr, h, sample, now);
            }
            break;
        }
        case 4:
            checkAnswer(p->getFirstAvailableSn(p, &a, &b, h, 1, nullptr), "the first available number");
            checkAnswer(p->getFirstNonReclaimableSn(p, &a, &time, h, 1, nullptr),
                        "the first non-reclaimable");
            break;
        case 5:
            // The second a history waits before it tries to connect again.
            for (int i = 0; i < 2; ++i) {
                if (histories[i] != nullptr) {
                    static_cast<WriterHistoryOdbcHistory *>(histories[i])->reconnectFailedAt = 0;
                }
            }
            break;
        case 6:
            dropEverything();
            driver.awayFor = input.u8() % 4;
            break;
        default:
            driver.awayFor = 0;
            break;
    }
}

WriterHistoryPluginHistory *createHistory(WriterHistoryPlugin *plugin,
                                          PRESPsWriterHistoryPluginList *registry,
                                          const WriterHistoryAttributeSeq *attributes, uint32_t objectId,
                                          FuzzClock *clock) {
    static PRESPsServiceEncapsulationInfo encapsulation = {};
    encapsulation.encapsulationId = 1;
    static WriterHistorySizeAndAlignment sampleSize = {64, 4};
    static WriterHistorySizeAndAlignment keySize = {20, 4};
    WriterHistoryProperty property = {};
    property.samples = {4, 16, -1};
    property.instances = {4, 8, -1};
    property.maxSamplesPerInstance = -1;
    property.deadlinePeriod = QAVClockTime_INFINITE;
    property.historyKind = WRITERHISTORY_HISTORY_KIND_KEEP_LAST;
    property.historyDepth = 2;
    property.durabilityKind = 1;
    property.lifespan = QAVClockTime_INFINITE;
    property.inlineQosMaxSize = 124;
    property.inlineQosAlignment = 4;
    property.sessionCount = 1;
    property.encapsulationCount = 1;
    property.encapsulations = &encapsulation;
    property.maxSampleSizes = &sampleSize;
    property.maxKeySizes = &keySize;
    static WriterHistoryCallbacks callbacks = {};
    callbacks.initializeSample = initializeSample;
    callbacks.initializeInstance = initializeInstance;
    callbacks.onReplaceInstance = onReplaceInstance;
    MIGGuid guid = {};
    guid.objectId = objectId;
    WriterHistoryPluginHistory *history = nullptr;
    if (plugin->createHistory(plugin, &history, &property, &callbacks, &guid, attributes, &clock->clock,
                              registry) != 0) {
        return nullptr;
    }
    return history;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        if (getenv("FUZZ_LOG") == nullptr) {
            QAVLog_setOutputFunction(discardLine);
            QAVLog_setPrintOutputFunction(discardLine);
        }
        return true;
    }();
    (void)quiet;
    std::vector<uint8_t> copy(data, data + size);
    input = {copy.data(), copy.size(), 0};
    driver.refusals = 0;
    driver.awayFor = 0;
    driver.armed = false;
    const bool shared = (input.u8() & 1) != 0;
    static const char *const PRODUCTS[] = {"SQLite", "MySQL", "MariaDB", "Other"};
    g_product = PRODUCTS[input.u8() % 4];

    static DLDRIVEROdbc binding = makeDriver();
    char driverAddress[32];
    snprintf(driverAddress, sizeof(driverAddress), "%p", static_cast<void *>(&binding));

    PRESPsWriterHistoryPluginList registry = {};
    if (PRESPsWriterHistoryPluginList_initialize(&registry) != 1) {
        fail("no plug-in list", 0);
    }
    PRESProperty entry = {const_cast<char *>("dds.data_writer.history.plugin_name"),
                          const_cast<char *>("dds.data_writer.history.odbc_plugin.builtin"), 0};
    PRESSequenceProperty properties = {1, 1, &entry, 0, 0, nullptr};
    WriterHistoryPlugin *plugin = nullptr;
    if (PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&registry, nullptr, &properties) == 1) {
        plugin = PRESPsWriterHistoryPluginList_findPlugin(&registry, WRITERHISTORY_ODBC_PLUGIN_NAME);
    }
    if (plugin != nullptr) {
        WriterHistoryAttribute attributes[] = {
            {"dsn", "fuzz"}, {"restore", "0"}, {"shared", shared ? "1" : "0"}, {"driver_ptr", driverAddress}};
        const WriterHistoryAttributeSeq seq = {4, 4, attributes};
        FuzzClock clock = {};
        clock.clock.getTime = getTime;
        clock.now = {100, 0};
        WriterHistoryPluginHistory *histories[2] = {
            createHistory(plugin, &registry, &seq, 0x102, &clock),
            createHistory(plugin, &registry, &seq, 0x202, &clock),
        };
        driver.armed = true;
        if (histories[0] != nullptr && histories[1] != nullptr) {
            for (int i = 0; i < 48 && !input.exhausted(); ++i) {
                operate(plugin, histories, &clock.now);
            }
        }
        for (WriterHistoryPluginHistory *history : histories) {
            if (history != nullptr) {
                plugin->destroyHistory(plugin, history);
            }
        }
    }
    PRESPsWriterHistoryPluginList_delete(&registry);
    if (driver.refusals == 0 &&
        (!driver.statements.empty() || !driver.connections.empty() || !driver.environments.empty())) {
        fail("handles left once the plug-in is gone",
             (long)(driver.statements.size() + driver.connections.size()));
    }
    // What a refusal left is the driver's own to clear before the next input.
    for (Statement *s : driver.statements) {
        delete s;
    }
    for (Connection *c : driver.connections) {
        delete c;
    }
    for (void *e : driver.environments) {
        delete static_cast<int *>(e);
    }
    driver.statements.clear();
    driver.connections.clear();
    driver.environments.clear();
    return 0;
}
