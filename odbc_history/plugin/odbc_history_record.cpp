// The part of a history's creation and destruction that its tables and statements need: the
// record, its connection, its row records and the general statement. The row records are fixed
// places every statement binds; their data buffers are as large as the largest value of their
// column, so that no execution allocates.

#include <cstdlib>
#include <cstring>

#include "odbc_history/plugin/odbc_log.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

constexpr const char *WriterHistoryOdbc_CREATE_NAME = "WriterHistoryOdbcPlugin_createHistory";

// A 0-or-1 attribute with its default; 0 when present with another value.
int WriterHistoryOdbc_readFlag(const WriterHistoryAttributeSeq *attributes, const char *name,
                               int32_t fallback, int32_t *value, const char *refusal) {
    const char *text = WriterHistoryAttributeSeq_getValueByName(attributes, name);
    *value = fallback;
    if (text == nullptr) {
        return 1;
    }
    if (strcmp(text, "0") != 0 && strcmp(text, "1") != 0) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, refusal);
        return 0;
    }
    *value = text[0] - '0';
    return 1;
}

int WriterHistoryOdbc_allocateRows(WriterHistoryOdbcHistory *h) {
    const int32_t count = h->encapsulationCount;
    h->odbcInstance = static_cast<WriterHistoryOdbcInstance *>(calloc(1, sizeof(WriterHistoryOdbcInstance)));
    h->odbcSample = static_cast<WriterHistoryOdbcSample *>(calloc(1, sizeof(WriterHistoryOdbcSample)));
    h->keyDataLengths = static_cast<SQLLEN *>(calloc(static_cast<size_t>(count) + 1, sizeof(SQLLEN)));
    h->userDataLengths = static_cast<SQLLEN *>(calloc(static_cast<size_t>(count) + 1, sizeof(SQLLEN)));
    if (h->odbcInstance == nullptr || h->odbcSample == nullptr || h->keyDataLengths == nullptr ||
        h->userDataLengths == nullptr) {
        return 0;
    }
    h->odbcInstance->base.keyData = static_cast<WriterHistoryBuffer *>(
        calloc(static_cast<size_t>(count) + 1, sizeof(WriterHistoryBuffer)));
    h->odbcSample->base.serializedData = static_cast<WriterHistorySampleData *>(
        calloc(static_cast<size_t>(count) + 1, sizeof(WriterHistorySampleData)));
    h->odbcSample->base.inlineQos =
        static_cast<char *>(calloc(1, static_cast<size_t>(h->property.inlineQosMaxSize) + 1));
    if (h->odbcInstance->base.keyData == nullptr || h->odbcSample->base.serializedData == nullptr ||
        h->odbcSample->base.inlineQos == nullptr) {
        return 0;
    }
    for (int32_t e = 0; e < count; ++e) {
        const WriterHistoryOdbcEncapsulation &encapsulation = h->encapsulations[e];
        h->odbcInstance->base.keyData[e] = {
            encapsulation.maxKeySize,
            static_cast<char *>(calloc(1, static_cast<size_t>(encapsulation.maxKeySize) + 1))};
        h->odbcSample->base.serializedData[e] = {
            encapsulation.encapsulationId,
            {encapsulation.maxSampleSize,
             static_cast<char *>(calloc(1, static_cast<size_t>(encapsulation.maxSampleSize) + 1))}};
        if (h->odbcInstance->base.keyData[e].pointer == nullptr ||
            h->odbcSample->base.serializedData[e].buffer.pointer == nullptr) {
            return 0;
        }
    }
    h->keyHashLength = WriterHistoryOdbc_KEY_HASH_SIZE;
    h->readerGuidLength = WriterHistoryOdbc_GUID_SIZE;
    h->fetchedKeyHashLength = WriterHistoryOdbc_KEY_HASH_SIZE;
    h->fetchedReaderGuidLength = WriterHistoryOdbc_GUID_SIZE;
    return 1;
}

void WriterHistoryOdbc_freeRows(WriterHistoryOdbcHistory *h) {
    for (int32_t e = 0; e < h->encapsulationCount; ++e) {
        if (h->odbcInstance != nullptr && h->odbcInstance->base.keyData != nullptr) {
            free(h->odbcInstance->base.keyData[e].pointer);
        }
        if (h->odbcSample != nullptr && h->odbcSample->base.serializedData != nullptr) {
            free(h->odbcSample->base.serializedData[e].buffer.pointer);
        }
    }
    if (h->odbcInstance != nullptr) {
        free(h->odbcInstance->base.keyData);
    }
    if (h->odbcSample != nullptr) {
        free(h->odbcSample->base.serializedData);
        free(h->odbcSample->base.inlineQos);
    }
    free(h->odbcInstance);
    free(h->odbcSample);
    free(h->keyDataLengths);
    free(h->userDataLengths);
    free(h->encapsulations);
    h->odbcInstance = nullptr;
    h->odbcSample = nullptr;
    h->keyDataLengths = h->userDataLengths = nullptr;
    h->encapsulations = nullptr;
}

int WriterHistoryOdbc_copyEncapsulations(WriterHistoryOdbcHistory *h, const WriterHistoryProperty *property) {
    h->encapsulationCount = property->encapsulationCount;
    h->encapsulations = static_cast<WriterHistoryOdbcEncapsulation *>(calloc(
        static_cast<size_t>(property->encapsulationCount) + 1, sizeof(WriterHistoryOdbcEncapsulation)));
    if (h->encapsulations == nullptr) {
        WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, WriterHistoryOdbc_CREATE_NAME,
                              &WRITERHISTORY_ODBC_LOG_NO_SPACE_ARRAY_dd, property->encapsulationCount,
                              static_cast<int>(sizeof(WriterHistoryOdbcEncapsulation)));
        return 0;
    }
    for (int32_t e = 0; e < property->encapsulationCount; ++e) {
        WriterHistoryOdbcEncapsulation &copy = h->encapsulations[e];
        copy.encapsulationId = property->encapsulations[e].encapsulationId;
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
    if (shared) {
        if (strlen(dsn) > static_cast<size_t>(WriterHistoryOdbc_DSN_MAX_LENGTH)) {
            WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "DSN too long");
            return 0;
        }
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
    if (shared &&
        REDASkiplist_assertNodeEA(plugin->connectionList, nullptr, h->connection, 0, 0) == nullptr) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME,
                                  "REDASkiplist_assertNodeEA on database connection");
        WriterHistoryOdbcPlugin_cleanupDatabaseConnection(1, plugin, h->connection, 1);
        h->connection = nullptr;
        return 0;
    }
    return 1;
}

int WriterHistoryOdbc_takeMutex(WriterHistoryOdbcPlugin *plugin) {
    if (plugin->mutex != nullptr &&
        QAVOsapiSemaphore_take(plugin->mutex, &plugin->mutexTimeout) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "take plugin mutex");
        return 0;
    }
    return 1;
}

void WriterHistoryOdbc_giveMutex(WriterHistoryOdbcPlugin *plugin) {
    if (plugin->mutex != nullptr && QAVOsapiSemaphore_give(plugin->mutex) != QAVOsapiSemaphore_STATUS_OK) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "give plugin mutex");
    }
}

}  // namespace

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
    auto *h = static_cast<WriterHistoryOdbcHistory *>(REDAFastBufferPool_getBuffer(plugin->historyPool));
    WriterHistoryOdbc_giveMutex(plugin);
    if (h == nullptr) {
        WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "get buffer for writer history handle");
        return 0;
    }
    memset(h, 0, sizeof(*h));
    h->plugin = plugin;
    h->nextSn = h->firstAvailableSn = {0, 1};
    h->property = *property;
    h->sampleKeepDuration = h->minSampleKeepDuration = property->minSampleKeepDuration;
    h->maxSampleKeepDuration = property->maxSampleKeepDuration;
    int32_t shared = 0;
    if (!WriterHistoryOdbc_copyEncapsulations(h, property) ||
        !WriterHistoryOdbc_readFlag(attributes, "cleanup_on_destroy", 0, &h->cleanupOnDestroy,
                                    "cleanupOnDestroy is not 0 or 1") ||
        !WriterHistoryOdbc_readFlag(attributes, "restore", 1, &h->restore, "restore is not 0 or 1") ||
        !WriterHistoryOdbc_readFlag(attributes, "in_memory_state", 1, &h->inMemoryState,
                                    "inMemoryState is not 0 or 1") ||
        !WriterHistoryOdbc_readFlag(attributes, "shared", 0, &shared, "shared is not 0 or 1")) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    MIGGuid_toString(writerGuid, h->id);
    h->id[MIG_GUID_STRING_LENGTH] = '\0';
    h->writerGuid = *writerGuid;
    if (!WriterHistoryOdbc_takeMutex(plugin)) {
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    const int attached = WriterHistoryOdbc_attachConnection(h, attributes, shared, scope);
    WriterHistoryOdbc_giveMutex(plugin);
    if (!attached || !WriterHistoryOdbc_allocateRows(h)) {
        if (attached) {
            WriterHistoryOdbc_logText(WriterHistoryOdbc_CREATE_NAME, "allocate ODBC sample");
        }
        WriterHistoryOdbcPlugin_releaseHistoryRecord(h, 1);
        return 0;
    }
    const SQLRETURN allocated =
        h->connection->driver.SQLAllocStmt(h->connection->autocommitConnection, &h->hStmt);
    if (!SQL_SUCCEEDED(allocated)) {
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

int WriterHistoryOdbcPlugin_createTablesAndStatements(WriterHistoryOdbcHistory *h) {
    const char *const METHOD_NAME = WriterHistoryOdbc_CREATE_NAME;
    const int timesTen = h->connection->databaseKind == WriterHistoryOdbc_KIND_TIMESTEN;
    // Two histories never create TimesTen tables at the same time.
    if (timesTen && !WriterHistoryOdbc_takeMutex(h->plugin)) {
        return 0;
    }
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

int WriterHistoryOdbcPlugin_releaseHistoryRecord(WriterHistoryOdbcHistory *h, int forced) {
    int result = 1;
    if (h->connection != nullptr) {
        const DLDRIVEROdbc &odbc = h->connection->driver;
        for (SQLHSTMT &statement : h->statements) {
            if (statement != SQL_NULL_HSTMT) {
                if (!SQL_SUCCEEDED(odbc.SQLFreeStmt(statement, SQL_DROP))) {
                    result = 0;
                }
                statement = SQL_NULL_HSTMT;
            }
        }
        if (h->hStmt != SQL_NULL_HSTMT) {
            if (h->cleanupOnDestroy && !forced) {
                result &= (h->property.keyless || WriterHistoryOdbcPlugin_dropInstanceTable(h, 0));
                result &= WriterHistoryOdbcPlugin_dropSampleTable(h, 0);
                result &= WriterHistoryOdbcPlugin_deleteWriterHistoryRow(h, 0);
            }
            odbc.SQLFreeStmt(h->hStmt, SQL_DROP);
            h->hStmt = SQL_NULL_HSTMT;
        }
        if (!h->connection->shared &&
            !WriterHistoryOdbcPlugin_cleanupDatabaseConnection(forced, h->plugin, h->connection, 0)) {
            result = 0;
        }
        h->connection = nullptr;
    }
    WriterHistoryOdbc_freeRows(h);
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    if (WriterHistoryOdbc_takeMutex(plugin)) {
        REDAFastBufferPool_returnBuffer(plugin->historyPool, h);
        WriterHistoryOdbc_giveMutex(plugin);
    } else {
        result = 0;
    }
    return result;
}

int32_t WriterHistoryOdbcPlugin_destroyHistory(WriterHistoryPlugin *, WriterHistoryPluginHistory *history) {
    if (!WriterHistoryOdbcPlugin_releaseHistoryRecord(static_cast<WriterHistoryOdbcHistory *>(history), 0)) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_destroyHistory", "handle cleanup");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}
