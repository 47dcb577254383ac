// The plug-in record, its table, its set-up and teardown, and the small slots that need no
// statement. Slots whose operations are not built yet stay NULL in the table.

#include "odbc_history/plugin/odbc_plugin.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "odbc_history/plugin/odbc_history_internal.h"
#include "odbc_history/plugin/odbc_log.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/osapi/semaphore.h"
#include "platform/reda/fast_buffer_pool.h"

namespace {

// The mutex wait that holds from creation on, and again after an initialize whose attributes carry
// no "timeout".
constexpr int32_t WriterHistoryOdbcPlugin_DEFAULT_TIMEOUT_SECONDS = 10;
// Marks an infinite time by its seconds alone. The infinite test ignores the fraction, so
// {0x7fffffff, 0} and {0x7fffffff, 0xffffffff} both count as infinite.
constexpr int32_t WriterHistoryOdbc_INFINITE_SECONDS = 0x7fffffff;

// The cast works because table is the first member of the plug-in record, so both have the same
// address. Moving a field in front of table would break every slot that starts from the plug-in
// pointer.
WriterHistoryOdbcPlugin *WriterHistoryOdbcPlugin_of(WriterHistoryPlugin *plugin) {
    return reinterpret_cast<WriterHistoryOdbcPlugin *>(plugin);
}

// The argument is taken at its word: a slot must be given a history that this plug-in made, since
// nothing here checks its type or tests it for NULL.
WriterHistoryOdbcHistory *WriterHistoryOdbcHistory_of(WriterHistoryPluginHistory *history) {
    return static_cast<WriterHistoryOdbcHistory *>(history);
}

// The log level also picks the return code. At error level the caller gets UNSUPPORTED; at any
// other level the call is logged and reported as OK, so that the caller goes on as if the
// operation had been done.
int32_t WriterHistoryOdbcPlugin_notSupported(const char *methodName, uint32_t level) {
    WriterHistoryOdbc_log(level, methodName, &WRITERHISTORY_ODBC_LOG_TEXT_s, "supported");
    return level == QAVLog_LEVEL_ERROR ? WRITERHISTORY_RETCODE_UNSUPPORTED : WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_addBatchSampleGroup(WriterHistoryPlugin *, WriterHistoryBatchSampleGroup *,
                                                    WriterHistoryPluginHistory *, const QAVClockTime *,
                                                    const QAVClockTime *) {
    return WriterHistoryOdbcPlugin_notSupported("WriterHistoryOdbcPlugin_addBatchSampleGroup",
                                                QAVLog_LEVEL_ERROR);
}

// Refuses without writing any of its output arguments, so a caller must not read them after the
// UNSUPPORTED result.
int32_t WriterHistoryOdbcPlugin_flushBatch(WriterHistoryPlugin *, int32_t *, WriterHistorySample **,
                                           int32_t *, REDASequenceNumber *, REDASequenceNumber *,
                                           WriterHistoryPluginHistory *, int32_t, const int32_t *) {
    return WriterHistoryOdbcPlugin_notSupported("WriterHistoryOdbcPlugin_flushBatch", QAVLog_LEVEL_ERROR);
}

int32_t WriterHistoryOdbcPlugin_getBatchInProgress(WriterHistoryPlugin *, WriterHistorySample **,
                                                   WriterHistoryPluginHistory *, int32_t, const int32_t *,
                                                   int32_t, const unsigned char *, int32_t,
                                                   const QAVClockTime *, const QAVClockTime *) {
    return WriterHistoryOdbcPlugin_notSupported("WriterHistoryOdbcPlugin_flushBatch", QAVLog_LEVEL_ERROR);
}

// What a writer's cache status reads: the samples the tables hold for it (those removed while
// still lent out no longer count), and the most they held since the history was created or
// restored.
int32_t WriterHistoryOdbcPlugin_getStatistics(WriterHistoryPlugin *, WriterHistoryStatistics *statisticsOut,
                                              WriterHistoryPluginHistory *history) {
    const WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    // The counts are unsigned, so the comparison comes before the subtraction: 5 stored with 2
    // removed gives 3, while 3 stored with 5 removed gives 0 instead of wrapping to a huge number.
    const uint32_t stored =
        h->sampleCount > h->removedSampleCount ? h->sampleCount - h->removedSampleCount : 0;
    // The statistics fields are signed 32-bit. A count of 3000000000 would turn negative in them,
    // so it is reported as 2147483647.
    const auto clamp = [](uint32_t count) {
        return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    };
    statisticsOut->sampleCount = clamp(stored);
    // The larger of the two is taken, so the reported peak is never below the count reported
    // beside it.
    statisticsOut->sampleCountPeak = clamp(h->sampleCountPeak > stored ? h->sampleCountPeak : stored);
    return WRITERHISTORY_RETCODE_OK;
}

// Logged as a warning and answered with OK: the statistics passed in are dropped, and a later
// getStatistics still reports the history's own counters.
int32_t WriterHistoryOdbcPlugin_setStatistics(WriterHistoryPlugin *, const WriterHistoryStatistics *,
                                              WriterHistoryPluginHistory *) {
    return WriterHistoryOdbcPlugin_notSupported("WriterHistoryOdbcPlugin_setStatistics",
                                                QAVLog_LEVEL_WARNING);
}

// A history has one channel: every requested entry gets the same value.
int32_t WriterHistoryOdbcPlugin_getLastAvailableSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                                   WriterHistoryPluginHistory *history, int32_t count,
                                                   const int32_t *) {
    // snsOut must have room for count entries. A count of zero or less writes nothing and still
    // returns OK.
    for (int32_t i = 0; i < count; ++i) {
        snsOut[i] = WriterHistoryOdbcHistory_of(history)->lastAvailableSn;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Fills its entries in the same way as getLastAvailableSn. It only reads the number: nextSn does
// not advance, so two calls with no write between them give the same answer.
int32_t WriterHistoryOdbcPlugin_getNextSn(WriterHistoryPlugin *, REDASequenceNumber *snsOut,
                                          WriterHistoryPluginHistory *history, int32_t count,
                                          const int32_t *) {
    for (int32_t i = 0; i < count; ++i) {
        snsOut[i] = WriterHistoryOdbcHistory_of(history)->nextSn;
    }
    return WRITERHISTORY_RETCODE_OK;
}

int32_t WriterHistoryOdbcPlugin_beginCoherentChanges(WriterHistoryPlugin *,
                                                     WriterHistoryPluginHistory *history) {
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    // Opens the set in memory only; no statement runs here, which is why this slot can do without
    // the connection's turn.
    h->inCoherentSet = 1;
    // {-1, 0xffffffff} stands for no first number. Resetting it keeps the first number of an
    // earlier set from being bound to the samples of this one.
    h->parameters.coherentSetFirstSn = {-1, 0xffffffffu};
    return WRITERHISTORY_RETCODE_OK;
}

// Refuses with an error, without a log line and without touching the buffer argument. Its return
// counterpart does the same, as no buffer is ever lent out through this table.
int32_t WriterHistoryOdbcPlugin_serializationBufferRefused(WriterHistoryPlugin *, WriterHistoryBuffer *,
                                                           WriterHistoryPluginHistory *, uint16_t,
                                                           const void *) {
    return WRITERHISTORY_RETCODE_ERROR;
}

int32_t WriterHistoryOdbcPlugin_returnSerializationBufferRefused(WriterHistoryPlugin *, WriterHistoryBuffer *,
                                                                 WriterHistoryPluginHistory *, uint16_t) {
    return WRITERHISTORY_RETCODE_ERROR;
}

int WriterHistoryOdbc_isInfinite(const QAVClockTime &time) {
    return time.sec == WriterHistoryOdbc_INFINITE_SECONDS;
}

// Compares seconds first and fractions only when the seconds are equal. The test is strict: equal
// times are not before each other, so a duration that sits exactly on a limit is left as it is by
// the keep-duration clamp.
int WriterHistoryOdbc_isBefore(const QAVClockTime &left, const QAVClockTime &right) {
    return left.sec < right.sec || (left.sec == right.sec && left.frac < right.frac);
}

// left - right, borrowing from the seconds when the fraction underflows.
QAVClockTime WriterHistoryOdbc_subtract(const QAVClockTime &left, const QAVClockTime &right) {
    QAVClockTime result = {left.sec - right.sec, left.frac - right.frac};
    // The unsigned fraction has already wrapped at this point, which leaves the seconds one too
    // high. {5, 0x10} - {2, 0x20} first gives {3, 0xfffffff0}, and the borrow makes it {2,
    // 0xfffffff0}.
    if (left.frac < right.frac) {
        result.sec -= 1;
    }
    return result;
}

// Knows nothing of infinite times; its callers test for them before they add.
QAVClockTime WriterHistoryOdbc_add(const QAVClockTime &left, const QAVClockTime &right) {
    QAVClockTime result = {left.sec + right.sec, left.frac + right.frac};
    // An unsigned sum smaller than one of its terms has wrapped, so a second is carried: {1,
    // 0xffffffff} + {0, 2} has the fraction 1, and the result is {2, 1}.
    if (result.frac < left.frac) {
        result.sec += 1;
    }
    return result;
}

// Derives the extension from the current and the minimum duration, so it has to run after either
// of them changes; both setters below call it as their last step. An infinite minimum has no
// meaningful difference to it, hence the zero.
void WriterHistoryOdbcPlugin_updateKeepDurationExtension(WriterHistoryOdbcHistory *history) {
    history->keepDurationExtension =
        WriterHistoryOdbc_isInfinite(history->minSampleKeepDuration)
            ? QAVClockTime{0, 0}
            : WriterHistoryOdbc_subtract(history->sampleKeepDuration, history->minSampleKeepDuration);
}

// Stores the new limits and moves the current duration only when it falls outside them. With
// limits of 10 s and 20 s, a current 5 s becomes 10 s (extension 0), 30 s becomes 20 s (extension
// 10 s), and 15 s stays (extension 5 s).
int32_t WriterHistoryOdbcPlugin_setSampleKeepDuration(WriterHistoryPlugin *,
                                                      WriterHistoryPluginHistory *history,
                                                      const QAVClockTime *keepDuration,
                                                      const QAVClockTime *maxKeepDuration) {
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    h->minSampleKeepDuration = *keepDuration;
    h->maxSampleKeepDuration = *maxKeepDuration;
    if (WriterHistoryOdbc_isBefore(h->sampleKeepDuration, *keepDuration)) {
        h->sampleKeepDuration = *keepDuration;
    } else if (WriterHistoryOdbc_isBefore(*maxKeepDuration, h->sampleKeepDuration)) {
        h->sampleKeepDuration = *maxKeepDuration;
    }
    WriterHistoryOdbcPlugin_updateKeepDurationExtension(h);
    return WRITERHISTORY_RETCODE_OK;
}

// Takes the new duration itself, not a factor to multiply by. It is stored as given, without the
// clamp to the minimum and maximum that setSampleKeepDuration applies, and the integer argument is
// not read.
int32_t WriterHistoryOdbcPlugin_scaleSampleKeepDuration(WriterHistoryPlugin *,
                                                        WriterHistoryPluginHistory *history, int32_t,
                                                        const QAVClockTime *keepDuration) {
    WriterHistoryOdbcHistory *h = WriterHistoryOdbcHistory_of(history);
    h->sampleKeepDuration = *keepDuration;
    WriterHistoryOdbcPlugin_updateKeepDurationExtension(h);
    return WRITERHISTORY_RETCODE_OK;
}

// The history among a slot's arguments.
WriterHistoryOdbcHistory *WriterHistoryOdbc_historyAmong(WriterHistoryPluginHistory *history) {
    return WriterHistoryOdbcHistory_of(history);
}
// Catches every argument that is not a history pointer. Overload resolution prefers the plain
// function above for an exact match and this template for the rest, so pointers to other types do
// not get converted and mistaken for a history.
template <typename Other>
WriterHistoryOdbcHistory *WriterHistoryOdbc_historyAmong(Other) {
    return nullptr;
}

// A slot whose operation may run statements: on a shared connection it runs whole on the
// connection's turn, so that no other history's statement, commit or rollback falls inside it.
template <auto Operation>
struct WriterHistoryOdbcOnTurn;
// Takes the operation's type apart into its arguments, so that call has exactly the operation's
// signature and fits the same slot of the table.
template <typename... Arguments, int32_t (*Operation)(Arguments...)>
struct WriterHistoryOdbcOnTurn<Operation> {
    // Without a history among the arguments h would stay NULL and the read of its connection would
    // crash, so such a slot is turned down when it is compiled.
    static_assert((std::is_same_v<Arguments, WriterHistoryPluginHistory *> || ...),
                  "a slot that names its history");
    static int32_t call(Arguments... arguments) {
        // The fold visits the arguments from left to right and keeps the first history it finds,
        // wherever the slot has it in its list. The history passed at run time must not be NULL.
        WriterHistoryOdbcHistory *h = nullptr;
        ((h = h != nullptr ? h : WriterHistoryOdbc_historyAmong(arguments)), ...);
        // Kept in a local so that the turn is given back to the very connection it was taken on,
        // without reading the history again after the operation.
        WriterHistoryOdbcDatabaseConnection *connection = h->connection;
        // When the turn is not taken the operation does not run at all, and there is nothing to
        // give back.
        if (!WriterHistoryOdbc_takeTurn(connection, "WriterHistoryOdbcPlugin_takeTurn")) {
            return WRITERHISTORY_RETCODE_ERROR;
        }
        // The former value is saved and put back rather than cleared, so a slot called from within
        // another slot's operation leaves the outer history in place when it returns. Both changes
        // happen while the turn is held.
        const WriterHistoryOdbcHistory *outer = WriterHistoryOdbc_operatingHistory;
        WriterHistoryOdbc_operatingHistory = h;
        const int32_t result = Operation(arguments...);
        WriterHistoryOdbc_operatingHistory = outer;
        WriterHistoryOdbc_giveTurn(connection);
        return result;
    }
};

// Names the wrapper's function pointer for an operation, so a line of the table needs nothing but
// the operation itself.
template <auto Operation>
constexpr auto WriterHistoryOdbc_onTurn = &WriterHistoryOdbcOnTurn<Operation>::call;

// Sets only the slots that have an operation. The others keep what the memory held, so the record
// must be zeroed before this call for them to read as NULL.
void WriterHistoryOdbcPlugin_fillTable(WriterHistoryPlugin *table) {
    table->version = WRITERHISTORY_ODBC_PLUGIN_VERSION;
    // Creation and destruction are entered without the wrapper's turn: the first has no history to
    // find a connection through when it starts, and the second ends the history that the wrapper
    // would work on.
    table->createHistory = WriterHistoryOdbcPlugin_createHistory;
    table->destroyHistory = WriterHistoryOdbcPlugin_destroyHistory;
    // A new slot that may run a statement belongs behind the wrapper. Put in directly, it could
    // have its uncommitted work ended by another history's commit or rollback on a shared
    // connection.
    table->addSample = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_addSample>;
    table->returnSampleLoan = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_returnSampleLoan>;
    table->getFirstAvailableSn = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_getFirstAvailableSn>;
    table->checkSampleKeepDuration =
        WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_checkSampleKeepDuration>;
    table->changeFirstNonReclaimableSn =
        WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn>;
    table->getNonReclaimableSamplesCount =
        WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount>;
    table->registerInstance = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_registerInstance>;
    table->setSampleKeepDurationMode =
        WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_setSampleKeepDurationMode>;
    table->purgeInstance = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_purgeInstance>;
    table->findSample = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_findSample>;
    table->beginSampleIteration = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_beginSampleIteration>;
    table->nextSample = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_nextSample>;
    table->endSampleIteration = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_endSampleIteration>;
    table->unregisterInstance = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_unregisterInstance>;
    table->findInstance = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_findInstance>;
    table->returnInstanceLoan = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_returnInstanceLoan>;
    table->beginInstanceIteration = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_beginInstanceIteration>;
    table->nextInstance = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_nextInstance>;
    table->endInstanceIteration = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_endInstanceIteration>;
    // The slots set directly from here on either refuse or work on fields of the history in
    // memory, except initialize and destroy, which concern the whole plug-in and have no history
    // to name.
    table->addBatchSampleGroup = WriterHistoryOdbcPlugin_addBatchSampleGroup;
    table->getLastAvailableSn = WriterHistoryOdbcPlugin_getLastAvailableSn;
    table->beginCoherentChanges = WriterHistoryOdbcPlugin_beginCoherentChanges;
    table->setSampleKeepDuration = WriterHistoryOdbcPlugin_setSampleKeepDuration;
    table->scaleSampleKeepDuration = WriterHistoryOdbcPlugin_scaleSampleKeepDuration;
    table->flushBatch = WriterHistoryOdbcPlugin_flushBatch;
    table->initialize = WriterHistoryOdbcPlugin_initialize;
    table->destroy = WriterHistoryOdbcPlugin_destroy;
    table->getStatistics = WriterHistoryOdbcPlugin_getStatistics;
    table->setStatistics = WriterHistoryOdbcPlugin_setStatistics;
    table->getBatchInProgress = WriterHistoryOdbcPlugin_getBatchInProgress;
    table->getNextSn = WriterHistoryOdbcPlugin_getNextSn;
    table->getFirstNonReclaimableSn =
        WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_getFirstNonReclaimableSn>;
    table->makeSampleReclaimable = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_makeSampleReclaimable>;
    table->setLifespan = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_setLifespan>;
    table->pruneLifespanExpiredSamples =
        WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_pruneLifespanExpiredSamples>;
    table->setDeadline = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_setDeadline>;
    table->checkDeadline = WriterHistoryOdbc_onTurn<WriterHistoryOdbcPlugin_checkDeadline>;
    table->getSerializationBuffer = WriterHistoryOdbcPlugin_serializationBufferRefused;
    table->returnSerializationBuffer = WriterHistoryOdbcPlugin_returnSerializationBufferRefused;
}

// Buffers come out zero-filled, so a new record starts with NULL pointers, zero counts and cleared
// flags. Returns NULL on failure, which the caller must test. The size has to fit in 32 signed
// bits.
REDAFastBufferPool *WriterHistoryOdbcPlugin_newPool(size_t size, int32_t alignment) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.zeroBufferContent = 1;
    return REDAFastBufferPool_new(static_cast<int32_t>(size), alignment, &property);
}

// Logs the step that failed, then releases what exists so far. The cleanup is silent because the
// cause has just been logged. The plug-in is freed on return, so the caller has to return this
// result at once and not touch the record again.
int32_t WriterHistoryOdbcPlugin_failCreation(WriterHistoryOdbcPlugin *plugin, const char *what) {
    WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, "VORN_WriterHistory_OdbcPlugin_create",
                          &QAVLOG_CREATION_FAILURE_s, what);
    WriterHistoryOdbcPlugin_cleanup(1, plugin);
    return WRITERHISTORY_RETCODE_ERROR;
}

}  // namespace

// Builds the parts in the order mutex, pools, list description, list. The output stays NULL until
// all the required ones exist, so a failed creation never hands out a partly built plug-in.
int32_t VORN_WriterHistory_OdbcPlugin_create(WriterHistoryPlugin **pluginOut) {
    *pluginOut = nullptr;
    WriterHistoryOdbcPlugin *plugin = nullptr;
    QAVOsapiHeap_allocateStructure(&plugin, WriterHistoryOdbcPlugin);
    if (plugin == nullptr) {
        WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, "VORN_WriterHistory_OdbcPlugin_create",
                              &QAVLOG_MALLOC_FAILURE_lu,
                              static_cast<unsigned long>(sizeof(WriterHistoryOdbcPlugin)));
        // Nothing but the record was attempted yet, so this failure returns directly instead of
        // going through failCreation.
        return WRITERHISTORY_RETCODE_ERROR;
    }
    // Must come before any part is made: cleanup tells by NULL pointers and a zero flag which
    // parts exist, and the unset slots of the table rely on it too.
    memset(plugin, 0, sizeof(*plugin));
    WriterHistoryOdbcPlugin_fillTable(&plugin->table);
    plugin->mutexTimeout = {WriterHistoryOdbcPlugin_DEFAULT_TIMEOUT_SECONDS, 0};
    plugin->mutex = QAVOsapiSemaphore_new(QAVOsapiSemaphore_KIND_MUTEX, nullptr);
    // Unlike the failures below, this one is only logged and creation goes on. The field stays
    // NULL, so any code that uses the mutex has to allow for that, as cleanup does.
    if (plugin->mutex == nullptr) {
        WriterHistoryOdbc_log(QAVLog_LEVEL_ERROR, "VORN_WriterHistory_OdbcPlugin_create",
                              &QAVLOG_CREATION_FAILURE_s, "connection mutex");
    }
    plugin->historyPool = WriterHistoryOdbcPlugin_newPool(sizeof(WriterHistoryOdbcHistory), 8);
    if (plugin->historyPool == nullptr) {
        return WriterHistoryOdbcPlugin_failCreation(plugin, "allocate writer history handle buffer pool");
    }
    plugin->connectionPool = WriterHistoryOdbcPlugin_newPool(sizeof(WriterHistoryOdbcDatabaseConnection),
                                                             alignof(WriterHistoryOdbcDatabaseConnection));
    if (plugin->connectionPool == nullptr) {
        return WriterHistoryOdbcPlugin_failCreation(plugin, "allocate database connection buffer pool");
    }
    if (!REDASkiplist_newDefaultAllocator(&plugin->connectionListDescription, 31, 10)) {
        return WriterHistoryOdbcPlugin_failCreation(plugin, "create database connection skiplist");
    }
    // The description is embedded in the record, so no pointer shows whether its allocator exists.
    // The flag is set before the list is made, so that a failure there still releases the
    // allocator.
    plugin->connectionListDescriptionCreated = 1;
    plugin->connectionList = REDASkiplist_new(
        &plugin->connectionListDescription, WriterHistoryOdbcPlugin_compareDatabaseConnection, nullptr, 0, 0);
    if (plugin->connectionList == nullptr) {
        return WriterHistoryOdbcPlugin_failCreation(plugin, "create database connection skiplist");
    }
    *pluginOut = &plugin->table;
    return WRITERHISTORY_RETCODE_OK;
}

// Copes with a plug-in that was only partly created. A connection that fails to close turns the
// result to 0 but stops nothing: the remaining parts are still released and the record is freed in
// either case.
int WriterHistoryOdbcPlugin_cleanup(int silent, WriterHistoryOdbcPlugin *plugin) {
    if (plugin == nullptr) {
        return 1;
    }
    int result = 1;
    // The history records live in this pool, so all histories have to be destroyed before the
    // plug-in is cleaned up.
    REDAFastBufferPool_delete(plugin->historyPool);
    if (plugin->connectionList != nullptr) {
        // Only the connections are released during the walk. The nodes stay in the list until it
        // is deleted afterwards, so stepping from the current node remains valid.
        for (REDASkiplistNode *node = REDASkiplist_getFirstNode(plugin->connectionList); node != nullptr;
             node = REDASkiplistNode_getNext(node)) {
            auto *connection = static_cast<WriterHistoryOdbcDatabaseConnection *>(node->userData);
            // The last argument says that the mutex is not held by this caller.
            if (!WriterHistoryOdbcPlugin_cleanupDatabaseConnection(silent, plugin, connection, 0)) {
                if (!silent) {
                    WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_cleanup",
                                              "cleanup database connection");
                }
                result = 0;
            }
        }
        REDASkiplist_delete(plugin->connectionList);
    }
    // Has to wait until the loop is done, because each connection cleaned up there gives its
    // buffer back to this pool.
    REDAFastBufferPool_delete(plugin->connectionPool);
    // The list was made with this description's allocator, so the allocator goes only after the
    // list.
    if (plugin->connectionListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&plugin->connectionListDescription);
    }
    // Goes after the connections, whose cleanup belongs to the work the mutex guards, and only if
    // creation managed to make it.
    if (plugin->mutex != nullptr) {
        QAVOsapiSemaphore_delete(plugin->mutex);
    }
    QAVOsapiHeap_freeStructure(plugin);
    return result;
}

// Reads the "timeout" attribute as whole seconds. The stored timeout changes only at the end,
// after every check, so a refused value leaves the earlier one in force.
int32_t WriterHistoryOdbcPlugin_initialize(WriterHistoryPlugin *plugin,
                                           const WriterHistoryAttributeSeq *attributes) {
    const char *value = WriterHistoryAttributeSeq_getValueByName(attributes, "timeout");
    int32_t timeout = WriterHistoryOdbcPlugin_DEFAULT_TIMEOUT_SECONDS;
    if (value != nullptr) {
        char *end = nullptr;
        const long parsed = strtol(value, &end, 10);
        // strtol leaves end at the start when it finds no digits, and at the first character it
        // could not use otherwise: "10s" stops at the s and is refused, while "15" ends at the
        // terminator and passes. The range test comes before the narrowing to 32 bits.
        if (end == value || *end != '\0' || parsed > INT32_MAX || parsed < INT32_MIN) {
            WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_initialize",
                                      "timeout is not a decimal number");
            return WRITERHISTORY_RETCODE_ERROR;
        }
        timeout = static_cast<int32_t>(parsed);
    }
    // "-5" is a well-formed number and gets past the parsing, so it is refused here with a message
    // of its own. Zero is accepted.
    if (timeout < 0) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_initialize", "timeout should be nonnegative");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    WriterHistoryOdbcPlugin_of(plugin)->mutexTimeout = {timeout, 0};
    return WRITERHISTORY_RETCODE_OK;
}

// An error result does not mean that the plug-in is still there: cleanup frees it either way, so
// the pointer must not be used or destroyed again. Here cleanup also logs each connection that
// fails.
int32_t WriterHistoryOdbcPlugin_destroy(WriterHistoryPlugin *plugin) {
    if (!WriterHistoryOdbcPlugin_cleanup(0, WriterHistoryOdbcPlugin_of(plugin))) {
        WriterHistoryOdbc_logText("WriterHistoryOdbcPlugin_destroy", "cleanup writer history");
        return WRITERHISTORY_RETCODE_ERROR;
    }
    return WRITERHISTORY_RETCODE_OK;
}

// Each case works out its value in full before the single assignment, so result may point to the
// same time as nextDeadline.
void WriterHistoryOdbcPlugin_shiftDeadline(QAVClockTime *result, const QAVClockTime *nextDeadline,
                                           const QAVClockTime *oldPeriod, const QAVClockTime *newPeriod) {
    const QAVClockTime infinite = {WriterHistoryOdbc_INFINITE_SECONDS, 0xffffffffu};
    // An infinite old period cannot be subtracted, so the new one is simply added: a deadline of
    // 100 s and a new period of 30 s give 130 s. If the deadline or the new period is infinite, so
    // is the result.
    if (WriterHistoryOdbc_isInfinite(*oldPeriod)) {
        *result = (WriterHistoryOdbc_isInfinite(*nextDeadline) || WriterHistoryOdbc_isInfinite(*newPeriod))
                      ? infinite
                      : WriterHistoryOdbc_add(*nextDeadline, *newPeriod);
    } else if (WriterHistoryOdbc_isInfinite(*newPeriod)) {
        *result = WriterHistoryOdbc_subtract(*nextDeadline, *oldPeriod);
    } else {
        // With both periods finite the deadline moves by their difference. A deadline of 100 s, an
        // old period of 10 s and a new one of 30 s give 130 s here and 120 s after the old period
        // is taken off.
        const QAVClockTime shifted = WriterHistoryOdbc_isInfinite(*nextDeadline)
                                         ? infinite
                                         : WriterHistoryOdbc_add(*nextDeadline, *newPeriod);
        *result = WriterHistoryOdbc_subtract(shifted, *oldPeriod);
    }
}
