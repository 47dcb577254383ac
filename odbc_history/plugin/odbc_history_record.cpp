// The part of a history's creation and destruction that its tables and statements need: the
// record, its connection, its row records and the general statement. The row records are fixed
// places every statement binds; their data buffers are as large as the largest value of their
// column, so that no execution allocates.

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

// The name under which the helpers of creation log their failures, the mutex helpers and the later
// table step included, so a message alone does not tell which of them spoke.
constexpr const char *WriterHistoryOdbc_CREATE_NAME = "WriterHistoryOdbcPlugin_createHistory";

// A 0-or-1 attribute with its default; 0 when present with another value.
int WriterHistoryOdbc_readFlag(const WriterHistoryAttributeSeq *attributes, const char *name,
                               int32_t fallback, int32_t *value, const char *refusal) {
    // An absent attribute is no error: the fallback is stored first and the call succeeds. It also
    // stays in value when the text is refused.
    const char *text = WriterHistoryAttributeSeq_getValueByName(attributes, name);
    *value = fallback;
    if (text == nullptr) {
        return 1;
    }
    // Only the one-character texts pass, so "01", "true" and the empty string are refused. This is
    // what makes the subtraction below sufficient as a conversion.
    if (strcmp(text, "0") != 0 && strcmp(text, "1") != 0) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, refusal);
        return 0;
    }
    *value = text[0] - '0';
    return 1;
}

// A decimal attribute with its default; 0 when present and not a number.
int WriterHistoryOdbc_readInt(const WriterHistoryAttributeSeq *attributes, const char *name, int32_t fallback,
                              int32_t *value) {
    const char *text = WriterHistoryAttributeSeq_getValueByName(attributes, name);
    *value = fallback;
    if (text == nullptr) {
        return 1;
    }
    char *end = nullptr;
    const long parsed = strtol(text, &end, 10);
    // The whole text must be one number: end == text catches input without digits, *end catches a
    // tail such as in "12x". Where long is wider than 32 bits the range test refuses 3000000000
    // instead of letting the cast cut it down.
    if (end == text || *end != '\0' || parsed > INT32_MAX || parsed < INT32_MIN) {
        return 0;
    }
    *value = static_cast<int32_t>(parsed);
    return 1;
}

// The cache sizes, checked as they are read.
int WriterHistoryOdbc_readCacheSizes(WriterHistoryOdbcHistory *h,
                                     const WriterHistoryAttributeSeq *attributes) {
    const char *failure = nullptr;
    // The defaults of the instance cache come from h->property, so the property must already be
    // copied into the record. They pass the same tests as configured values: a maximal of 0 is
    // refused even when no attribute is given. For both maxima -1 is exempt from the lower bound,
    // and the first failing test ends the chain.
    if (!WriterHistoryOdbc_readInt(attributes, "instance_cache_max_size", h->property.instances.maximal,
                                   &h->instanceCacheMax) ||
        (h->instanceCacheMax != -1 && h->instanceCacheMax < 1)) {
        failure = "instanceCacheMax is too small";
    } else if (!WriterHistoryOdbc_readInt(attributes, "instance_cache_init_size",
                                          h->property.instances.initial, &h->instanceCacheInitial) ||
               h->instanceCacheInitial < 0) {
        // Unlike the sample cache, which must start with at least 1, the instance cache may start
        // with 0 entries. A text that is no number ends in this same message.
        failure = "instanceCacheInitial is too small";
    } else if (!WriterHistoryOdbc_readInt(attributes, "sample_cache_max_size", 32, &h->sampleCacheMax) ||
               (h->sampleCacheMax != -1 && h->sampleCacheMax < 1)) {
        failure = "sampleCacheMax is too small";
    } else if (!WriterHistoryOdbc_readInt(attributes, "sample_cache_init_size", 32, &h->sampleCacheInitial) ||
               h->sampleCacheInitial < 1) {
        failure = "sampleCacheInitial is too small";
    }
    if (failure != nullptr) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, failure);
        return 0;
    }
    // A cache holds at least 32 entries: fewer would evict what the current operation uses.
    if (h->instanceCacheMax > 0 && h->instanceCacheMax < 32) {
        h->instanceCacheMax = 32;
    }
    if (h->sampleCacheMax > 0 && h->sampleCacheMax < 32) {
        h->sampleCacheMax = 32;
    }
    return 1;
}

// Gives the record its own array of encapsulations. The later plain assignment of the property
// copies only pointers, which still lead to the caller's arrays.
int WriterHistoryOdbc_copyEncapsulations(WriterHistoryOdbcHistory *h, const WriterHistoryProperty *property) {
    h->encapsulationCount = property->encapsulationCount;
    // The extra element keeps the requested size above zero when the property names no
    // encapsulation, so a null result can be read as lack of memory.
    QAVOsapiHeap_allocateArray(&h->encapsulations, property->encapsulationCount + 1,
                               WriterHistoryOdbcEncapsulation);
    if (h->encapsulations == nullptr) {
        WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, WriterHistoryOdbc_CREATE_NAME,
                              &WRITERHISTORY_ODBC_LOG_NO_SPACE_ARRAY_dd, property->encapsulationCount, 16);
        return 0;
    }
    for (int32_t e = 0; e < property->encapsulationCount; ++e) {
        WriterHistoryOdbcEncapsulation &copy = h->encapsulations[e];
        copy.encapsulationId = property->encapsulations[e].encapsulationId;
        // The size arrays run parallel to the encapsulations, by the same index. Either may be
        // null, and then its two fields are not written here.
        if (property->maxKeySizes != nullptr) {
            copy.maxKeySize = property->maxKeySizes[e].size;
            copy.keyAlignment = property->maxKeySizes[e].alignment;
        }
        if (property->maxSampleSizes != nullptr) {
            copy.maxSampleSize = property->maxSampleSizes[e].size;
            copy.sampleAlignment = property->maxSampleSizes[e].alignment;
        }
    }
    return 1;
}

// The connection of the history: a shared one of the same {scope, dsn}, or a new one.
int WriterHistoryOdbc_attachConnection(WriterHistoryOdbcHistory *h,
                                       const WriterHistoryAttributeSeq *attributes, int32_t shared,
                                       uint32_t scope) {
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    const char *dsn = WriterHistoryAttributeSeq_getValueByName(attributes, "dsn");
    // The caller must hold the plugin mutex from this search to the insertion below. Otherwise two
    // histories with the same dsn and scope could both find nothing and both open a connection. A
    // history that is not shared skips the list altogether.
    if (shared) {
        // strcpy below has no bound of its own, so the length is tested first. The dsn cannot be
        // null here, because createHistoryRecord refuses a missing one before it does anything
        // else.
        if (strlen(dsn) > static_cast<size_t>(WriterHistoryOdbc_DSN_MAX_LENGTH)) {
            WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "DSN too long");
            return 0;
        }
        // The search takes a whole connection record as its key, but only dsn and scope are filled
        // in. Each thread has its own, so a key is never overwritten by another thread during its
        // search.
        static thread_local WriterHistoryOdbcDatabaseConnection key;
        strcpy(key.dsn, dsn);
        key.scope = scope;
        REDASkiplistNode *found = REDASkiplist_findNodeEA(plugin->connectionList, &key);
        if (found != nullptr) {
            h->connection = static_cast<WriterHistoryOdbcDatabaseConnection *>(found->userData);
            return 1;
        }
    }
    if (!WriterHistoryOdbcPlugin_createDatabaseConnection(attributes, &h->connection, plugin, shared,
                                                          scope)) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "create database connection");
        return 0;
    }
    // Only a shared connection enters the list, where later histories find it by the search above.
    if (shared &&
        REDASkiplist_assertNodeEA(plugin->connectionList, nullptr, h->connection, 0, 0) == nullptr) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME,
                                  "REDASkiplist_assertNodeEA on database connection");
        // The new connection is in no list and no other history knows it, so it is taken down at
        // once. The pointer is cleared because the caller's forced release reads h->connection
        // next.
        WriterHistoryOdbcPlugin_cleanupDatabaseConnection(1, plugin, h->connection, 1);
        h->connection = nullptr;
        return 0;
    }
    return 1;
}

// A plugin without a mutex counts as success, so callers need no case for it. After a 0 the mutex
// is not held and must not be given back.
int WriterHistoryOdbc_takeMutex(WriterHistoryOdbcPlugin *plugin) {
    if (plugin->mutex != nullptr &&
        QAVOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "take plugin mutex");
        return 0;
    }
    return 1;
}

// A failure is only logged: the callers have done their work by then and go on with its result.
void WriterHistoryOdbc_giveMutex(WriterHistoryOdbcPlugin *plugin) {
    if (plugin->mutex != nullptr && QAVOsapiSemaphore_give(plugin->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "give plugin mutex");
    }
}

}  // namespace

namespace {

// Steps 4 to 9 of creation: the record's starting values, the property and the attributes.
int WriterHistoryOdbc_fillRecord(WriterHistoryOdbcHistory *h, const WriterHistoryProperty *property,
                                 const MIGGuid *writerGuid, const WriterHistoryAttributeSeq *attributes,
                                 int32_t *shared) {
    // The record arrives zeroed, so only starting values other than zero need setting. Sequence
    // numbers begin at {0, 1}.
    h->nextSn = h->firstAvailableSn = h->scanStartSn = {0, 1};
    h->firstNonReclaimableSn = h->firstNonElapsedSn = {0, 1};
    h->ackMode = 1;
    h->keepSamplesPresent = 1;
    h->parameters.coherentSetFirstSn = WriterHistoryOdbc_SN_UNDETERMINED;
    // A 0 from here on leaves the record partly filled. Nothing is undone in this function; the
    // caller releases the record.
    if (!WriterHistoryOdbc_copyEncapsulations(h, property)) {
        return 0;
    }
    // Must come before the cache sizes are read, since these take their defaults from the record's
    // copy.
    h->property = *property;
    h->immediatelyReclaimable = property->bestEffortSynchronous;
    h->keepReclaimableSamples = property->durabilityKind != WRITERHISTORY_DURABILITY_KIND_VOLATILE;
    if (!WriterHistoryOdbc_readCacheSizes(h, attributes) ||
        !WriterHistoryOdbc_readFlag(attributes, "cleanup_on_destroy", 0, &h->cleanupOnDestroy,
                                    "cleanupOnDestroy is not 0 or 1") ||
        !WriterHistoryOdbc_readFlag(attributes, "restore", 1, &h->restore, "restore is not 0 or 1") ||
        !WriterHistoryOdbc_readFlag(attributes, "in_memory_state", 1, &h->inMemoryState,
                                    "inMemoryState is not 0 or 1") ||
        !WriterHistoryOdbc_readFlag(attributes, "shared", 0, shared, "shared is not 0 or 1")) {
        return 0;
    }
    // Comes after the attributes are read, so instance_cache_max_size is still checked but then
    // overridden. As in_memory_state defaults to 1, that size takes effect only when the state is
    // set to "0".
    if (h->inMemoryState) {
        h->instanceCacheMax = -1;  // the in-memory lists hold every instance
    }
    h->sampleKeepDuration = h->minSampleKeepDuration = property->minSampleKeepDuration;
    h->maxSampleKeepDuration = property->maxSampleKeepDuration;
    // Without a positive maximum there is nothing to divide by, so a fixed spacing is used.
    if (property->samples.maximal < 1) {
        h->keepDurationSpacing = {0, 429496};
    } else {
        const QAVClockTime &minimum = property->minSampleKeepDuration;
        // Spreads the minimum keep duration evenly over the maximal number of samples, in fixed
        // point with 16 bits for seconds and 16 for the fraction. For 10 seconds and 4 samples,
        // packed is 655360 and the quotient 163840; its upper half gives 2 seconds and its lower
        // half, 32768, shifted back gives a fraction of 2147483648, together 2.5 seconds.
        const uint32_t packed = (static_cast<uint32_t>(minimum.sec) << 16) | (minimum.frac >> 16);
        const uint32_t quotient = packed / static_cast<uint32_t>(property->samples.maximal);
        h->keepDurationSpacing = {static_cast<int32_t>(quotient >> 16), (quotient & 0xffffu) << 16};
    }
    MIGGuid_toString(writerGuid, h->id);
    h->id[MIG_GUID_STRING_LENGTH] = '\0';
    h->writerGuid = *writerGuid;
    // One counter for all histories of the process, atomic because this function runs without the
    // plugin mutex. The first history gets 1, so 0 never marks a filled record until the counter
    // wraps.
    static std::atomic<uint64_t> lastSerial{0};
    h->serial = ++lastSerial;
    return 1;
}

}  // namespace

// Builds the record in stages: buffer, values, connection, pools, general statement. The caller
// receives it only when all have succeeded; until then historyOut stays null. Each failure after
// the buffer is obtained goes through a forced release, which must therefore cope with a record
// built only in part.
int WriterHistoryOdbcPlugin_createHistoryRecord(WriterHistoryOdbcPlugin *plugin,
                                                WriterHistoryOdbcHistory **historyOut,
                                                const WriterHistoryProperty *property,
                                                const MIGGuid *writerGuid,
                                                const WriterHistoryAttributeSeq *attributes, uint32_t scope) {
    *historyOut = nullptr;
    if (WriterHistoryAttributeSeq_getValueByName(attributes, "dsn") == nullptr) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "dsn attribute is required");
        return 0;
    }
    if (!WriterHistoryOdbc_takeMutex(plugin)) {
        return 0;
    }
    // The mutex covers the pool access alone. It is given back before the attributes are parsed
    // and taken again for the connection list.
    auto *h = static_cast<WriterHistoryOdbcHistory *>(REDAFastBufferPool_getBuffer(plugin->historyPool));
    WriterHistoryOdbc_giveMutex(plugin);
    if (h == nullptr) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "get buffer for writer history handle");
        return 0;
    }
    // A pooled buffer may hold the remains of an earlier history. Zeroing makes whatever is not
    // yet built null, and plugin is set straight after because the release reads it.
    memset(h, 0, sizeof(*h));
    h->plugin = plugin;
    int32_t shared = 0;
    if (!WriterHistoryOdbc_fillRecord(h, property, writerGuid, attributes, &shared)) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    if (!WriterHistoryOdbc_takeMutex(plugin)) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    const int attached = WriterHistoryOdbc_attachConnection(h, attributes, shared, scope);
    WriterHistoryOdbc_giveMutex(plugin);
    // The pools are built only once a connection is attached, and outside the plugin mutex.
    if (!attached || !WriterHistoryOdbcPlugin_createPools(h)) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    // The connection may be shared with histories already at work, so the statement is allocated
    // on its turn. The generation is copied within the same turn and so belongs to the connection
    // the statement was made on.
    if (!WriterHistoryOdbc_takeTurn(h->connection, WriterHistoryOdbc_CREATE_NAME)) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    h->connectionGeneration = h->connection->generation;
    const SQLRETURN allocated =
        h->connection->driver.SQLAllocStmt(h->connection->autocommitConnection, &h->hStmt);
    WriterHistoryOdbc_giveTurn(h->connection);
    if (!SQL_SUCCEEDED(allocated)) {
        // The record must not keep a handle that was never allocated, as the release follows. The
        // error is looked up on the connection handle, since there is no statement to carry the
        // diagnostics.
        h->hStmt = SQL_NULL_HSTMT;
        WriterHistoryOdbcPlugin_handleOdbcError(nullptr, allocated, SQL_HANDLE_DBC,
                                                h->connection->autocommitConnection, h->connection, 0, 1,
                                                WriterHistoryOdbc_CREATE_NAME, "allocate statement");
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    *historyOut = h;
    return 1;
}

// Needs a record from createHistoryRecord, with its connection attached. The tables come before
// the statements, and a keyless history gets no instance table. On failure it returns 0 without
// releasing the record, which stays with the caller.
int WriterHistoryOdbcPlugin_createTablesAndStatements(WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = WriterHistoryOdbc_CREATE_NAME;
    const int timesTen = h->connection->databaseKind == WriterHistoryOdbc_KIND_TIMESTEN;
    // Two histories never create TimesTen tables at the same time.
    if (timesTen && !WriterHistoryOdbc_takeMutex(h->plugin)) {
        return 0;
    }
    // The steps note their failure instead of returning, so that every path passes the one place
    // where the mutex is given back.
    const char *failure = nullptr;
    if (!WriterHistoryOdbcPlugin_createWriterHistoryTable(h)) {
        failure = "create writer history table";
    } else if (!WriterHistoryOdbcPlugin_createWriterHistoryRow(h)) {
        failure = "create writer history row";
    } else if (!h->property.keyless && !WriterHistoryOdbcPlugin_createInstanceTable(h)) {
        failure = "create instance table";
    } else if (!WriterHistoryOdbcPlugin_createSampleTable(h)) {
        failure = "create sample table";
    } else if (!WriterHistoryOdbcPlugin_createStatements(h)) {
        failure = "create statements";
    }
    if (timesTen) {
        WriterHistoryOdbc_giveMutex(h->plugin);
    }
    if (failure != nullptr) {
        WriterHistoryOdbc_logText(METHOD_NAME, failure);
        return 0;
    }
    return 1;
}

// Serves both failed creation and ordinary destruction. With forced set it always returns 1 and
// does not log a failed cleanup; otherwise a failure of either the record's cleanup or the
// connection's yields 0. Plugin and connection are copied out first, and h is not touched after
// handleCleanup.
int WriterHistoryOdbcPlugin_releaseHistoryRecord(WriterHistoryOdbcHistory *h, int forced) {
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    WriterHistoryOdbcDatabaseConnection *connection = h->connection;
    // The statements (and tables) go on the connection's turn: other histories may use a shared
    // one meanwhile. Should the lock fail, the release goes on without it rather than leave the
    // history behind.
    const int turn = WriterHistoryOdbc_takeTurn(connection, "WriterHistoryOdbcPlugin_releaseHistoryRecord");
    int result = WriterHistoryOdbcPlugin_handleCleanup(forced, h);
    if (turn) {
        WriterHistoryOdbc_giveTurn(connection);
    }
    if (!result && !forced) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_releaseHistoryRecord", "cleanup handle");
    }
    // Only a private connection is taken down here, after the turn on it has been given back. This
    // happens even when the record's cleanup failed, so that the connection is not left open.
    if (connection != nullptr && !connection->shared &&
        !WriterHistoryOdbcPlugin_cleanupDatabaseConnection(forced, plugin, connection, 0)) {
        result = 0;
    }
    return forced ? 1 : result;
}

// An unforced release, so failures reach the caller as an error code. The plugin argument goes
// unused because the record carries its own pointer.
int32_t WriterHistoryOdbcPlugin_destroyHistory(WriterHistoryPlugin *, WriterHistoryPluginHistory *history) {
    if (!WriterHistoryOdbcPlugin_releaseHistoryRecord(static_cast<WriterHistoryOdbcHistory *>(history), 0)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_destroyHistory", "handle cleanup");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}
