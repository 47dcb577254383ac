#pragma once
// The best-effort reader service: the receive side of the reliability engine for local readers
// whose reliability is best effort. It takes the samples of each matched remote writer in
// increasing sequence-number order and never asks for repairs: what it skips it reports lost,
// what a GAP declares irrelevant it commits. DATA_FRAG submessages are reassembled in a
// fragmented sample table per remote writer; a full table makes room by giving up its oldest
// pending sample.
//
// Tables, under the exclusive area given to COMMENDBeReaderService_new: "ber reader", one
// record per local reader, and "ber remoteWriter", one per {reader, remote writer}, hashed on
// the reader so that a reader's writers share a bucket. A reader record and its remote-writer
// records live under the reader's own area, which the receive threads enter by claiming them.

#include <cstdint>

#include "commend/common/handle.h"
#include "commend/fragment/table.h"
#include "commend/reader/reader_service.h"
#include "commend/reader/reader_statistics.h"
#include "wire/mig/interpreter.h"

struct COMMENDFacade;
struct REDACursorPerWorker;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;

extern const char *const COMMEND_BER_READER_TABLE_NAME;         // "ber reader"
extern const char *const COMMEND_BER_REMOTE_WRITER_TABLE_NAME;  // "ber remoteWriter"

constexpr int32_t COMMEND_BER_ENTRYPORT_COUNT_MAX = 4;

// The description assertRemoteWriter takes: the writer's locators on which the reader also
// receives.
struct COMMENDBeRemoteWriterLocators {
    QAVNetioLocator locators[COMMEND_BER_ENTRYPORT_COUNT_MAX];
    int32_t count;
};

struct COMMENDBeReaderRO {
    COMMENDLocalReaderRO local;
    COMMENDReaderActivityListener *activityListener;  // may be NULL
    REDAExclusiveArea *readerExclusiveArea;
    QAVNetioAliasList transportAliases;
};

struct COMMENDBeReaderRW {
    COMMENDLocalReaderStatistics statistics;
};

struct COMMENDBeRemoteWriterKey {
    uint32_t readerObjectId;
    MIGGuid writerGuid;
};
static_assert(sizeof(COMMENDBeRemoteWriterKey) == 5 * sizeof(uint32_t), "five plain words");

struct COMMENDBeRemoteWriterRO {
    COMMENDPresHandle writerReference;
    COMMENDFragmentedSampleTable *fragmentTable;  // NULL when the reader does not reassemble
    COMMENDPresHandle activityReference;          // zero when none was given
};

struct COMMENDBeRemoteWriterRW {
    COMMENDReaderSampleListener *sampleListener;      // NULL once removal has begun
    COMMENDReaderActivityListener *activityListener;  // NULL without an activity reference
    REDASequenceNumber lastWriterSn;                  // highest writer (or batch) number taken
    REDASequenceNumber lastVirtualSn;                 // of the last sample taken
    int32_t batchMode;
    uint32_t lastHeartbeatCount;
    REDAWeakReference entryports[COMMEND_BER_ENTRYPORT_COUNT_MAX];
    int32_t entryportCount;
    COMMENDMatchedPublicationStatistics statistics;
};

struct COMMENDBeReaderService {
    COMMENDReaderService operations;  // first: the service is handed out as its table
    REDADatabase *database;
    COMMENDFacade *facade;
    REDACursorPerWorker *readerCursorPerWorker;  // the first cursors serve the table operations
    REDACursorPerWorker *remoteWriterCursorPerWorker;
    REDACursorPerWorker *readerCursorPerWorker2;  // the second ones the receive path
    REDACursorPerWorker *remoteWriterCursorPerWorker2;
    MIGInterpreterListener submessageListener;  // {onSubmessage, the service}
};

// tableSettings: NULL or eight integers as for the strict reliable reader; NULL on failure.
COMMENDReaderService *COMMENDBeReaderService_new(REDADatabase *database, COMMENDFacade *facade,
                                                 const int32_t *tableSettings,
                                                 REDAExclusiveArea *tableExclusiveArea, REDAWorker *worker);
bool COMMENDBeReaderService_createReader(COMMENDReaderService *service, REDAWeakReference *readerWR,
                                         uint32_t readerObjectId, COMMENDReaderSampleListener *sampleListener,
                                         COMMENDReaderActivityListener *activityListener,
                                         const void *identity, const COMMENDReaderProperty *readerProperty,
                                         REDAExclusiveArea *readerExclusiveArea, REDAWorker *worker);
bool COMMENDBeReaderService_removeReader(COMMENDReaderService *service, uint32_t readerObjectId,
                                         REDAWorker *worker);
// description: COMMENDBeRemoteWriterLocators or NULL. An existing pair is left as it is.
bool COMMENDBeReaderService_assertRemoteWriter(COMMENDReaderService *service, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid,
                                               const COMMENDPresHandle *writerReference,
                                               const COMMENDPresHandle *activityReference,
                                               const void *description, REDAWorker *worker);
bool COMMENDBeReaderService_removeRemoteWriter(COMMENDReaderService *service, uint32_t readerObjectId,
                                               const MIGGuid *writerGuid, REDAWorker *worker);
// Stores 0 in *lastSn; false only without lastSn.
bool COMMENDBeReaderService_getRemoteWriterStatus(COMMENDReaderService *service, int32_t *notFound,
                                                  REDASequenceNumber *lastSn, uint32_t readerObjectId,
                                                  const MIGGuid *writerGuid, REDAWorker *worker);
// Changes nothing; true.
bool COMMENDBeReaderService_setReaderProperty(COMMENDReaderService *service, uint32_t readerObjectId,
                                              const COMMENDReaderProperty *readerProperty,
                                              REDAWorker *worker);
// Not supported: "invalid %s\n", reason 4, false.
bool COMMENDBeReaderService_setLastReceivedSn(COMMENDReaderService *service, int32_t *failReason,
                                              uint32_t readerObjectId, const MIGGuid *writerGuid,
                                              int32_t mode, const REDASequenceNumber *sequenceNumber,
                                              REDAWorker *worker);
void COMMENDBeReaderService_shutdown(COMMENDReaderService *service, REDAWorker *worker);
void COMMENDBeReaderService_delete(COMMENDReaderService *service, REDAWorker *worker);
bool COMMENDBeReaderService_getLocalReaderStatistics(COMMENDReaderService *service,
                                                     COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, int clearChanges,
                                                     REDAWorker *worker);
bool COMMENDBeReaderService_getMatchedPublicationStatistics(COMMENDReaderService *service,
                                                            COMMENDMatchedPublicationStatistics *statistics,
                                                            const MIGGuid *writerGuid,
                                                            const REDAWeakReference *readerWR,
                                                            int clearChanges, REDAWorker *worker);
bool COMMENDBeReaderService_setLocalReaderStatistics(COMMENDReaderService *service,
                                                     const COMMENDLocalReaderStatistics *statistics,
                                                     const REDAWeakReference *readerWR, REDAWorker *worker);
bool COMMENDBeReaderService_setMatchedPublicationStatistics(
    COMMENDReaderService *service, const COMMENDMatchedPublicationStatistics *statistics,
    const MIGGuid *writerGuid, const REDAWeakReference *readerWR, REDAWorker *worker);
int COMMENDBeReaderService_onSubmessage(MIGInterpreterListener *listener, MIGInterpreterContext *context,
                                        const QAVClockTime *receptionTime, const void *listenerParameter,
                                        REDAWorker *worker);
