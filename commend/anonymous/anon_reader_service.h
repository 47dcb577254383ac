#pragma once
// The anonymous reader service: readers that keep no per-writer reliability state. Every DATA
// that a registered remote writer sends to the reader is handed at once to the reader's
// sample listener, in arrival order, duplicates and old sequence numbers included, with no
// bookkeeping, acknowledgement or repair.
//
// Tables, under the exclusive area given at creation:
// - "commend anon reader": one record per local reader, keyed by its object id; read-only
//   area: the reader's COMMENDLocalReaderRO and its exclusive area.
// - "commend anon remoteWriter": one record per {reader, remote writer}, hashed on the reader
//   key so that a reader's remote writers share a bucket; read-only area: the presentation
//   layer's reader handle; read-write area (under the reader's exclusive area): the reader's
//   sample listener, cleared when the record is removed.
//
// The operations run on the presentation layer's threads, onSubmessage on the receive
// threads, each with its own cursor (the receive threads through their own cursor-per-worker
// handle). Between the removal of a remote writer record and the interpreter's removal of its
// listener a receive thread may still reach the record; its cleared listener drops the
// submessage. The listener is called while the receive thread holds the record's read-write
// area.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/common/key.h"
#include "commend/reader/reader_service.h"
#include "wire/mig/interpreter.h"

struct COMMENDFacade;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

extern const char *const COMMEND_ANON_READER_TABLE_NAME;         // "commend anon reader"
extern const char *const COMMEND_ANON_REMOTE_WRITER_TABLE_NAME;  // "commend anon remoteWriter"

// The read-only area of a reader record (compared by COMMENDKey_compare144).
struct COMMENDAnonReaderRO {
    COMMENDLocalReaderRO local;
    REDAExclusiveArea *readerExclusiveArea;  // the remote writer records' area
};

// The key of a remote writer record: five words, compared unsigned in order.
struct COMMENDAnonReaderRemoteWriterKey {
    uint32_t readerKey;
    MIGGuid remoteWriterGuid;
};
static_assert(sizeof(COMMENDAnonReaderRemoteWriterKey) == 5 * sizeof(uint32_t), "five plain words");

struct COMMENDAnonReaderRemoteWriterRO {
    COMMENDPresHandle readerHandle;  // the presentation layer's; handed to the sample listener
    int32_t reserved;
};

struct COMMENDAnonReaderRemoteWriterRW {
    int32_t reserved;
    COMMENDReaderSampleListener *sampleListener;  // NULL once the record is being removed
};

struct COMMENDAnonReaderServiceProperty {
    COMMENDServiceTableProperty reader;
    COMMENDServiceTableProperty remoteWriter;
};

struct COMMENDAnonReaderService {
    COMMENDReaderService operations;  // first: the service is handed out as its table
    REDADatabase *database;
    COMMENDFacade *facade;
    REDACursorPerWorker *readerCursorPerWorker;
    REDACursorPerWorker *remoteWriterCursorPerWorker;         // the operations'
    REDACursorPerWorker *receiveRemoteWriterCursorPerWorker;  // the receive threads'
    MIGInterpreterListener submessageListener;                // {onSubmessage, the service}
};

// NULL on failure ("!precondition\n" without database, facade, exclusive area or worker).
// property NULL: both tables {16, -1, -1} with one bucket.
COMMENDReaderService *COMMENDAnonReaderService_new(REDADatabase *database, COMMENDFacade *facade,
                                                   const COMMENDAnonReaderServiceProperty *property,
                                                   REDAExclusiveArea *exclusiveArea, REDAWorker *worker);

bool COMMENDAnonReaderService_createReader(COMMENDReaderService *service, REDAWeakReference *readerWR,
                                           uint32_t readerKey, COMMENDReaderSampleListener *sampleListener,
                                           COMMENDReaderActivityListener *activityListener,
                                           const void *identity, const COMMENDReaderProperty *readerProperty,
                                           REDAExclusiveArea *readerExclusiveArea, REDAWorker *worker);
bool COMMENDAnonReaderService_destroyReader(COMMENDReaderService *service, uint32_t readerKey,
                                            REDAWorker *worker);
// activityHandle is not used; description is required and not read. TRUE also when the pair
// exists already.
bool COMMENDAnonReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerKey,
                                                 const MIGGuid *remoteWriterGuid,
                                                 const COMMENDPresHandle *readerHandle,
                                                 const COMMENDPresHandle *activityHandle,
                                                 const void *description, REDAWorker *worker);
bool COMMENDAnonReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerKey,
                                                 const MIGGuid *remoteWriterGuid, REDAWorker *worker);
// Writes 0 into both words of *lastSn and returns true; false without lastSn.
bool COMMENDAnonReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int32_t *notFound,
                                                    REDASequenceNumber *lastSn, uint32_t readerKey,
                                                    const MIGGuid *remoteWriterGuid, REDAWorker *worker);
// Changes nothing; true.
bool COMMENDAnonReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerKey,
                                                const COMMENDReaderProperty *readerProperty,
                                                REDAWorker *worker);
// Not supported: "invalid %s\n", *failReason 4 when given, false.
bool COMMENDAnonReaderService_setLastReceivedSn(COMMENDReaderService *service, int32_t *failReason,
                                                uint32_t readerKey, const MIGGuid *remoteWriterGuid,
                                                int32_t mode, const REDASequenceNumber *sn,
                                                REDAWorker *worker);
void COMMENDAnonReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker);
void COMMENDAnonReaderService_delete(COMMENDReaderService *service, REDAWorker *worker);

// The interpreter listener; listenerParameter is the remote writer record's weak reference.
int COMMENDAnonReaderService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                          const QAVClockTime *receptionTime, const void *listenerParameter,
                                          REDAWorker *worker);
