#pragma once
// What the service's own files share: its log call, the names of its tables and pools, the
// starting of a worker's cursor on one of its tables, and the small computations that several of
// its parts make alike (instance handles, response times, time stamps).

#include <cstdint>
#include <cstring>

#include "platform/event/event_generator.h"
#include "platform/log/common_messages.h"
#include "platform/log/log.h"
#include "platform/reda/table.h"
#include "pres/reader/ps_reader_condition.h"
#include "pres/service/ps_service.h"
#include "writer_history/pres_common/pres_sequence.h"

struct REDACursor;

#define PRESPsService_log(level, methodName, ...) \
    QAVLog_logIf(QAVLog_g_maskPres, PRES_SUBMODULE_MASK_PS_SERVICE, level, methodName, __VA_ARGS__)

constexpr const char *PRES_PS_SERVICE_WRITER_TABLE = "pres psWriter";
constexpr const char *PRES_PS_SERVICE_READER_TABLE = "pres psReader";
constexpr const char *PRES_PS_SERVICE_REMOTE_READER_TABLE = "pres psRemoteReader";
constexpr const char *PRES_PS_SERVICE_REMOTE_WRITER_TABLE = "pres psRemoteWriter";
constexpr const char *PRES_PS_SERVICE_WRITER_MATCHING_REMOTE_READER_TABLE =
    "pres writer matching remote reader";
constexpr const char *PRES_PS_SERVICE_READER_MATCHING_REMOTE_WRITER_TABLE =
    "pres reader matching remote writer";
constexpr const char *PRES_PS_SERVICE_READER_GROUP_TABLE = "pres psReaderGroup";
constexpr const char *PRES_PS_SERVICE_WRITER_GROUP_TABLE = "pres psWriterGroup";
constexpr const char *PRES_PS_SERVICE_SEMAPHORE_TABLE = "pres semaphore";
constexpr const char *PRES_PS_SERVICE_FILTERED_WRITER_REMOTE_READER_TABLE =
    "pres filtered writer remote reader";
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
    // Only the first count_ are ever read: the stack is made on every callback, so the rest are
    // left as they are.
    REDACursor *cursors_[CAPACITY];
    int32_t count_ = 0;
};

// The record a weak reference names in one of the service's tables, its read-write area claimed
// through the worker's cursor of the given slot, which is pushed on cursors and stored in
// *cursorOut. NULL, logged under methodName, when the cursor cannot start, when the record is
// gone ("!goto WR %s" at the local level: the normal end of whatever named it) or when its area
// cannot be claimed ("!modify %s").
void *PRESPsService_claimRecordArea(const PRESPsServiceTable *table, int32_t slot, const char *tableName,
                                    const REDAWeakReference &recordWR, PRESPsServiceCursorStack &cursors,
                                    REDACursor **cursorOut, const char *methodName, REDAWorker *worker);

// The instance handle under which the layer above knows an endpoint: its GUID's four words,
// each most significant octet first (16 octets), valid.
PRESInstanceHandle PRESPsService_instanceHandleOfGuid(const MIGGuid &guid);

// When an endpoint answers a request of a remote one (a NACK to repair, a HEARTBEAT to
// acknowledge), from its minimum and maximum response delays: 0 when both are zero (it answers at
// once); else 1 with the response time now + minimum and a random spread up to maximum - minimum
// and up to QAVEventGenerator_SNOOZE_MAX ({0, 0} when the minimum is infinite).
int PRESPsService_getResponseTime(QAVClockTime *responseTime, QAVClockTime *responseSpread,
                                  const QAVClockTime *now, const QAVClockTime &minimum,
                                  const QAVClockTime &maximum);

// The time stamp the reader queues get for something that happened at eventTime (a time of the
// event clock): eventTime itself when the time-stamp clock is the event clock, else one reading
// of the time-stamp clock (eventTime when it cannot be read).
QAVClockTime PRESPsService_getTimestampTime(const PRESPsService *service, const QAVClockTime &eventTime);

// The property list of a local writer or reader as discovery may see it: the credentials of a
// reader's durable state never reach it. *announced is a view on the record's own list when that
// holds none; else a view on the other entries, copied into *kept, an array from the heap that
// takes the place of the one *kept held before (the caller frees the last one with
// QAVOsapiHeap_freeArray). False, logged under methodName, when that array cannot be had.
bool PRESPsService_announcedPropertyList(PRESSequenceProperty *announced, PRESProperty **kept,
                                         const PRESSequenceProperty &list, const char *methodName);

// ---- sizing of the records that carry a user object of the layer above ----

// The growth of a pool shared by two kinds of record: initial counts added, maximal counts
// added (unlimited when either is), and the smaller positive increment (or the one positive
// one; with none positive, the non-zero one, else the larger).
REDAFastBufferPoolGrowthProperty PRESPsService_combineGrowth(const REDAFastBufferPoolGrowthProperty *first,
                                                             const REDAFastBufferPoolGrowthProperty *second);
// Where the user object starts in an area whose own fields take ownSize bytes: the next
// multiple of its alignment; ownSize when there is no user object.
int32_t PRESPsService_getUserObjectOffset(int32_t ownSize, const PRESPsServiceUserObjectSettings *userObject);
// The own fields and the user object after them.
int32_t PRESPsService_getUserObjectAreaSize(int32_t ownSize,
                                            const PRESPsServiceUserObjectSettings *userObject);
// The user object's alignment when there is one and it exceeds the own fields' alignment.
int32_t PRESPsService_getUserObjectAreaAlignment(int32_t ownAlignment,
                                                 const PRESPsServiceUserObjectSettings *userObject);

// Bytes of the fixed records held by pools whose owners belong to the write path and the
// conditions; each pool buffer holds one such record (and, for conditions, the user object).
// Read and query conditions share one record (a query condition is a read condition with a slot).
constexpr int32_t PRES_PS_SERVICE_READ_CONDITION_RECORD_SIZE = (int32_t)sizeof(PRESPsReadCondition);
constexpr int32_t PRES_PS_SERVICE_QUERY_CONDITION_RECORD_SIZE = (int32_t)sizeof(PRESPsReadCondition);
constexpr int32_t PRES_PS_SERVICE_WRITER_GROUP_WAIT_RECORD_SIZE = 64;
constexpr int32_t PRES_PS_SERVICE_WRITER_INLINE_QOS_RECORD_SIZE = 512;
// Octets of one channel's match state.
constexpr int32_t PRES_PS_SERVICE_CHANNEL_MATCH_STATE_SIZE = 32;

// ---- record finalizers of the group and remote endpoint tables (parameter: the service) ----

void PRESPsService_writerGroupTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                                  void *readWriteArea, REDAWorker *worker);
void PRESPsService_readerGroupTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                                  void *readWriteArea, REDAWorker *worker);
void PRESPsService_remoteWriterTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                                   void *readWriteArea, REDAWorker *worker);
void PRESPsService_remoteReaderTableRecordFinalize(void *service, void *key, void *readOnlyArea,
                                                   void *readWriteArea, REDAWorker *worker);

// The service an event of its own is posted for, with the event's storage copied into *event;
// NULL once the service is disabled, when the event is to do nothing.
template <typename Storage>
PRESPsService *PRESPsService_openEvent(QAVEventGeneratorListener *listener, const void *storage,
                                       Storage *event) {
    auto *service = static_cast<PRESPsService *>(listener->listenerData);
    if (service->enabled == 0) {
        return nullptr;
    }
    memcpy(event, storage, sizeof(*event));
    return service;
}
