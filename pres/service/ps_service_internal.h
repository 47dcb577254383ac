#pragma once
// What the service's own files share: its log call, the names of its tables and pools, and the
// starting of a worker's cursor on one of its tables.

#include <cstdint>

#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/reda/table.h"
#include "pres/service/ps_service.h"

struct REDACursor;

#define PRESPsService_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PS_SERVICE, level, methodName, __VA_ARGS__)

constexpr const char *PRES_PS_SERVICE_WRITER_TABLE = "pres psWriter";
constexpr const char *PRES_PS_SERVICE_READER_TABLE = "pres psReader";
constexpr const char *PRES_PS_SERVICE_REMOTE_READER_TABLE = "pres psRemoteReader";
constexpr const char *PRES_PS_SERVICE_REMOTE_WRITER_TABLE = "pres psRemoteWriter";
constexpr const char *PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE = "pres writer matching remote reader";
constexpr const char *PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE = "pres reader matching remote writer";
constexpr const char *PRES_PS_SERVICE_READER_GROUP_TABLE = "pres psReaderGroup";
constexpr const char *PRES_PS_SERVICE_WRITER_GROUP_TABLE = "pres psWriterGroup";
constexpr const char *PRES_PS_SERVICE_SEMAPHORE_TABLE = "pres semaphore";
constexpr const char *PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE = "pres filtered writer remote reader";
constexpr const char *PRES_PS_SERVICE_PARTITION_TABLE = "pres partition";

// The worker's cursor of the given slot (0: the first) on a table of the service, started,
// and locking the table when asked. NULL, logged with "!start %s" or "!lock %s" and the
// table's name, when it cannot be; a started cursor that could not lock is finished again.
REDACursor *PRESPsService_startCursor(const PRESPsServiceTable *table, int32_t slot, const char *tableName,
                                      bool lock, const char *methodName, REDAWorker *worker);

// Finishes the cursors pushed to it, the last first, when it goes out of scope.
class PRESPsServiceCursorStack {
public:
    PRESPsServiceCursorStack() = default;
    PRESPsServiceCursorStack(const PRESPsServiceCursorStack &) = delete;
    PRESPsServiceCursorStack &operator=(const PRESPsServiceCursorStack &) = delete;
    ~PRESPsServiceCursorStack() { finishAll(); }

    // cursor may be NULL (nothing is kept); returns it.
    REDACursor *push(REDACursor *cursor);
    void finishAll();

private:
    static constexpr int32_t CAPACITY = 12;
    REDACursor *cursors_[CAPACITY] = {};
    int32_t count_ = 0;
};
