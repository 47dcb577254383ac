#pragma once
// The durable reader state: per virtual writer (and per instance) the last sequence number
// delivered and, for destination order by source time, each instance's last accepted source
// time, so that a restarted reader neither loses nor repeats samples. Kept in memory; with a
// database connection the rows also outlive the list (a later list on the same connection and
// durable-state key restores them).

#include <cstdint>

#include "platform/osapi/clock.h"
#include "platform/reda/sequence_number.h"
#include "pres/reader/reader_queue_property.h"
#include "wire/cdr/key_hash.h"
#include "wire/cdr/rtps_primitives.h"

struct PRESOdbcDatabaseConnection;
struct PRESReaderQueueVirtualWriterList;

struct PRESReaderQueueVirtualWriterListProperty {
    PRESReaderQueueAllocation virtualWriters;
    int32_t restore;
    int32_t checkpointFrequency;  // at least 1
    int32_t destinationOrderKind;
    int32_t accessScope;
    QAVClockTime destinationOrderTolerance;
};

// How far below the last number shown the record still tells shown numbers from numbers passed
// over: the channels of a multi-channel writer each bring the writer's samples in its own order,
// so a sample of one channel may arrive after a later-numbered one of another channel was shown.
// A number passed over further back than this reads as shown, as it did before the record kept
// any.
constexpr int32_t PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WINDOW = 256;
constexpr int32_t PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WORDS =
    PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WINDOW / 64;

// The numbers of a writer shown, as the highest one (lastSn) and the window below it: bit i of
// holes (word i / 64, bit i % 64) marks number lastSn - 1 - i as passed over and not shown yet.
// A virtual writer's record keeps one for the whole topic, and the keyed queue's record of an
// instance and a virtual writer one for the instance. Kept in the records so that marking
// allocates nothing.
//
// Whether number sn was shown: at most lastSn and not a number passed over within the window.
bool PRESReaderQueueShownNumbers_wasShown(const REDASequenceNumber *lastSn, const uint64_t *holes,
                                          const REDASequenceNumber *sn);
// Records number sn as shown: beyond lastSn it becomes lastSn, the numbers between passed over
// (none when nothing was shown yet: a reader that joins late does not wait for what came before);
// at or below it, a number passed over is one no more.
void PRESReaderQueueShownNumbers_markShown(REDASequenceNumber *lastSn, uint64_t *holes,
                                           const REDASequenceNumber *sn);
// lastSn set directly (restored, a relaying writer's stream, a number consumed): everything up to
// it reads as shown.
void PRESReaderQueueShownNumbers_setLastSn(REDASequenceNumber *lastSn, uint64_t *holes,
                                           const REDASequenceNumber *sn);

// One virtual writer (with instance access scope, one {virtual writer, instance} pair).
struct PRESReaderQueueVirtualWriter {
    MIGGuid virtualWriterGuid;
    MIGKeyHash instanceKey;     // all zero for the whole topic
    REDASequenceNumber lastSn;  // the highest number shown (restored: everything up to it)
    REDASequenceNumber lastPersistedSn;
    uint64_t holes[PRES_READER_QUEUE_VIRTUAL_WRITER_HOLE_WORDS];  // below lastSn, see above
    // The reader's remote-writer queues that hold the record as their own (the keyed and the
    // keyless queue count them as they give out and take back their queues).
    int32_t writerQueues;
};

// The shown numbers of the record (see PRESReaderQueueShownNumbers_*).
bool PRESReaderQueueVirtualWriter_wasShown(const PRESReaderQueueVirtualWriter *record,
                                           const REDASequenceNumber *sn);
void PRESReaderQueueVirtualWriter_markShown(PRESReaderQueueVirtualWriter *record,
                                            const REDASequenceNumber *sn);
void PRESReaderQueueVirtualWriter_setLastSn(PRESReaderQueueVirtualWriter *record,
                                            const REDASequenceNumber *sn);

struct PRESReaderQueueVirtualWriterInstance {
    unsigned char keyHash[16];  // all zero stands for the whole topic
    int32_t length;
    QAVClockTime lastSourceTime;
};

// Where a persistent list keeps its rows: the tables RS<reader> and RI<reader> of its
// connection's database. odbc_history installs it when its connection group is first made; until
// then (and in programs built without it) rows go to a process-wide store in memory under
// {connection, durable-state key}. Each operation returns 1, or 0 after logging the driver's
// message; no exception leaves them.
struct PRESReaderQueueVirtualWriterListStorage {
    // Opens the tables of one list: restore 0 drops them first; RI exists only with source-time
    // order. NULL on failure.
    void *(*open)(PRESOdbcDatabaseConnection *connection, const unsigned char durableStateKey[16],
                  int restore, int sourceTimeOrder);
    void (*close)(void *tables);
    // The row of {virtual writer, instance key hash}, written over or added. An undetermined
    // number is stored as 0.
    int (*writeSn)(void *tables, const MIGGuid *virtualWriterGuid, const MIGKeyHash *instanceKey,
                   const REDASequenceNumber *sn);
    int (*readSn)(void *tables, const MIGGuid *virtualWriterGuid, const MIGKeyHash *instanceKey,
                  REDASequenceNumber *sn, int *found);
    int (*writeTime)(void *tables, const PRESReaderQueueVirtualWriterInstance *instance);
    // A key hash of length 0 reads the latest time stored.
    int (*readTime)(void *tables, PRESReaderQueueVirtualWriterInstance *instance, int *found);
    // Calls each once per virtual writer with the smallest number of its rows.
    int (*readMinimums)(void *tables,
                        void (*each)(void *context, const MIGGuid *virtualWriterGuid,
                                     const REDASequenceNumber *sn),
                        void *context);
};

// Installs the storage of persistent lists created from now on (NULL: the store in memory).
void PRESReaderQueueVirtualWriterList_setStorage(const PRESReaderQueueVirtualWriterListStorage *storage);

// The durable state's key of a queue's state GUID, as octets that stay the same from one process
// to the next: each word most significant octet first.
void PRESReaderQueueVirtualWriterList_keyOfGuid(unsigned char key[16], const MIGGuid *guid);

// property NULL: the defaults; connection NULL: not persistent. NULL on failure.
PRESReaderQueueVirtualWriterList *PRESReaderQueueVirtualWriterList_new(
    const unsigned char durableStateKey[16], const PRESReaderQueueVirtualWriterListProperty *property,
    PRESOdbcDatabaseConnection *connection);
int PRESReaderQueueVirtualWriterList_isPersistent(const PRESReaderQueueVirtualWriterList *list);
// The virtual writer's record, found or created; NULL on failure. A record created per topic by a
// list that restores starts from the topic-wide row stored for the writer, when there is one.
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_assertEntry(
    PRESReaderQueueVirtualWriterList *list, const MIGGuid *virtualWriterGuid, int perTopic);
// The record of the writer for a duplicate check that marks nothing shown (data without a writer
// queue): the one the list holds; else, when the list restores from tables or a connection (a
// record made now may start from stored numbers), the one assertEntry makes; else NULL with
// *failed clear, as a record made now would show nothing and nothing would forget it. NULL with
// *failed set: none could be made.
PRESReaderQueueVirtualWriter *PRESReaderQueueVirtualWriterList_findEntryToCheck(
    PRESReaderQueueVirtualWriterList *list, const MIGGuid *virtualWriterGuid, int perTopic, bool *failed);
// The records the list holds.
int32_t PRESReaderQueueVirtualWriterList_getEntryCount(const PRESReaderQueueVirtualWriterList *list);
// Whether a record is held by no remote-writer queue (its writer left the reader, or it was made
// for an original writer that no queue of the reader stands for).
bool PRESReaderQueueVirtualWriterList_hasUnheldEntries(const PRESReaderQueueVirtualWriterList *list);
// Forgets every record that no remote-writer queue holds, that is not among the usedCount
// records of used (those the queue's samples and instances still point to; sorted by address in
// std::less order) and whose writer is not among the keptCount GUIDs of kept (sorted by
// MIGGuid_compare), so that the list follows the writers the reader has, not every writer it
// ever had. A list kept in a database forgets nothing: its records are the reader's durable
// state. The records forgotten.
int32_t PRESReaderQueueVirtualWriterList_forgetUnheldEntries(PRESReaderQueueVirtualWriterList *list,
                                                             const PRESReaderQueueVirtualWriter *const *used,
                                                             int32_t usedCount, const MIGGuid *kept,
                                                             int32_t keptCount);
// With checkpoint set only every checkpoint-frequency-th call writes; the others report success.
int PRESReaderQueueVirtualWriterList_persistVirtualWriterEntry(PRESReaderQueueVirtualWriterList *list,
                                                               PRESReaderQueueVirtualWriter *entry,
                                                               int checkpoint);
int PRESReaderQueueVirtualWriterList_restoreVirtualWriterEntry(PRESReaderQueueVirtualWriterList *list,
                                                               PRESReaderQueueVirtualWriter *entry,
                                                               int *found);
int PRESReaderQueueVirtualWriterList_persistInstanceEntry(
    PRESReaderQueueVirtualWriterList *list, const PRESReaderQueueVirtualWriterInstance *instance,
    int checkpoint);
int PRESReaderQueueVirtualWriterList_restoreInstanceEntry(PRESReaderQueueVirtualWriterList *list,
                                                          PRESReaderQueueVirtualWriterInstance *instance,
                                                          int *found);
void PRESReaderQueueVirtualWriterList_shutdownOdbc(PRESReaderQueueVirtualWriterList *list);
// NULL is ignored.
void PRESReaderQueueVirtualWriterList_delete(PRESReaderQueueVirtualWriterList *list);

// A sample of the virtual writer was consumed (sn its number in that writer's stream). The record
// keeps the last number received, which delivery goes by, apart from what consumption wrote: the
// row written is a copy carrying sn (and instanceKey when given, for a row of one instance), and
// only when sn moved past *written, what this scope last wrote, which then follows. 1, or 0 when
// writing failed.
int PRESReaderQueueVirtualWriterList_persistConsumption(PRESReaderQueueVirtualWriterList *list,
                                                        const PRESReaderQueueVirtualWriter *virtualWriter,
                                                        const MIGKeyHash *instanceKey,
                                                        REDASequenceNumber *written,
                                                        const REDASequenceNumber *sn);
