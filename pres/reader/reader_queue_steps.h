#pragma once
// Steps both reader queues take the same way: their two receive streams, whether a type's
// serialized form with encapsulation is the form without behind the 4-octet header, and the
// evaluation of a query filter on a sample's serialized form.

#include <cstdint>

#include "platform/osapi/clock.h"
#include "pres/writer/ps_inline_qos.h"
#include "wire/cdr/type_plugin.h"

struct COMMENDReceivedSample;
struct MIGGuid;
struct MIGSequenceNumberSet;
struct PRESReaderQueueQos;
struct REDASequenceNumber;
struct REDAFastBufferPool;
struct PRESTypePlugin;
struct QAVCdrStream;
struct VORN_Transport_Buffer;

// The tag word of type plug-ins whose query filters run on serialized data.
constexpr int32_t PRES_READER_QUEUE_SERIALIZED_FILTER_TAG = 0x982467;

// Checks of a queue's settings at creation: the expiration walks are needed once an autopurge
// delay is finite; each query slot is one bit of a 32-bit mask, so a slot count outside 0..32 is
// refused (logged "!precondition: max_query_condition_filters" under method).
bool PRESReaderQueueQos_hasFiniteAutopurge(const PRESReaderQueueQos *qos);
bool PRESReaderQueueQos_checkQuerySlotCount(const PRESReaderQueueQos *qos, const char *method);

// A pool of the queue's records with growth {initial, maximal, increment}, aligned to 8; NULL
// (logged "!create <logWord>" under method) when it cannot be made.
REDAFastBufferPool *PRESReaderQueue_newPool(int32_t bufferSize, int32_t initial, int32_t maximal,
                                            int32_t increment, const char *method, const char *logWord);

// The data stream and the batch-info stream; false (logged "!create stream" or "!create
// batchSampleInfoStream" under method) when one cannot be had. The caller deletes what was made.
bool PRESReaderQueue_newStreams(QAVCdrStream **dataStream, QAVCdrStream **batchInfoStream,
                                const char *method);

// 1 when get_serialized_sample_max_size with encapsulation is the size without plus 4.
int PRESReaderQueue_isEncapsulationPrefix(const PRESTypePlugin *plugin, void *endpointData);

typedef bool (*PRESReaderQueueFilterFunction)(void *parameters, void *filterData, void *handle,
                                              const void *sample);

// One evaluation of a query filter over samples. For a type whose filters run on serialized data
// every sample is serialized into one scratch buffer first; buffer and stream live from open to
// close and are needed only during the call that evaluates.
struct PRESReaderQueueFilterEvaluation {
    const PRESTypePlugin *plugin;
    void *endpointData;
    void *typeSupportData;  // the serialize call's last argument
    char *buffer;           // serialized mode only
    int32_t bufferSize;
    QAVCdrStream *stream;  // NULL: the filter runs on the sample itself
};

// false (logged "!create buffer" or "!create stream" under method) when the scratch cannot be had.
bool PRESReaderQueueFilterEvaluation_open(PRESReaderQueueFilterEvaluation *evaluation, const char *method);
void PRESReaderQueueFilterEvaluation_close(PRESReaderQueueFilterEvaluation *evaluation);
// The filter on one sample: sampleFilter on the sample, or serializedFilter on its serialized
// form (the stream's window exactly what was written); a missing function passes nothing. false
// (logged "serialize failed") when the sample cannot be serialized.
bool PRESReaderQueueFilterEvaluation_passes(PRESReaderQueueFilterEvaluation *evaluation,
                                            PRESReaderQueueFilterFunction sampleFilter,
                                            PRESReaderQueueFilterFunction serializedFilter, void *parameters,
                                            void *filterData, void *handle, const void *sample, bool *passes,
                                            const char *method);

// ---- batch sample infos ----

// Flags of a batch sample info.
constexpr uint8_t PRES_READER_QUEUE_INFO_TIME = 0x01;
constexpr uint8_t PRES_READER_QUEUE_INFO_INLINE_QOS = 0x02;
constexpr uint8_t PRES_READER_QUEUE_INFO_SN_OFFSET = 0x04;
constexpr uint8_t PRES_READER_QUEUE_INFO_DATA = 0x08;
constexpr uint8_t PRES_READER_QUEUE_INFO_NO_PAYLOAD = 0x10;

// One sample info as read from a batch's list.
struct PRESReaderQueueBatchSampleInfo {
    uint8_t flags;
    int32_t serializedLength;
    QAVClockTime sourceTime;
    uint32_t snOffset;      // 1 unless given
    const char *inlineQos;  // its parameter list, sentinel included, or NULL
    int32_t inlineQosLength;
    PRESInlineQosValues values;
};

// Reads the fixed fields and moves the stream past the info's parameter list, read as the keyed
// or keyless queue reads it. Every length and offset is an unsigned value compared with what is
// left of the list in 32-bit arithmetic before the stream moves: false when one points past it.
bool PRESReaderQueue_readBatchSampleInfo(PRESReaderQueueBatchSampleInfo *info, QAVCdrStream *stream,
                                         bool keyed);

// ---- streams over a received DATA ----

// The stream set over a received buffer in the byte order of the DATA's flag 0x01; a buffer
// whose length does not fit a signed 32-bit count is treated as empty.
void PRESReaderQueue_pointStream(QAVCdrStream *stream, const VORN_Transport_Buffer &buffer, uint8_t flags);

// A stream over the count octets at the stream's position, in its byte order, whose alignment
// origin is the first of them.
QAVCdrStream PRESReaderQueue_subStream(const QAVCdrStream *stream, int32_t count);
// Steps of a remote writer's arrival.

// Whether the received message is a batch (it carries a batch's sample-information list).
bool PRESReaderQueue_isBatch(const COMMENDReceivedSample *received);

// A reliable reader's first relevant sequence number and the next one after the message sn,
// from the engine's receive window (NULL: sn) and commit point (NULL or unknown: the first).
// True when the next one lies more than one beyond the first.
bool PRESReaderQueue_readWindow(REDASequenceNumber *first, REDASequenceNumber *next,
                                const REDASequenceNumber *sn, const MIGSequenceNumberSet *receivedSet,
                                const REDASequenceNumber *firstMissingSn);

// The virtual writer GUID a remote writer's queue keeps: the given one, or the writer's own when
// it is NULL or all zero.
MIGGuid PRESReaderQueue_virtualWriterGuid(const MIGGuid *writerGuid, const MIGGuid *virtualWriterGuid);

// ---- a received sample's serialized form and inline QoS ----

// What both queues read a received sample's serialized octets with.
struct PRESReaderQueueSampleReading {
    const PRESTypePlugin *plugin;
    void *endpointData;
    void *endpointQos;           // the deserialize call's last argument
    bool encapsulationIsPrefix;  // a batch sample's size counts the 4-octet encapsulation header
};

// Reads a batch's encapsulation header at the start of its data: the data stream then reads in
// the encapsulation's byte order, its alignment origin left where it was. false when the header is
// short or names neither CDR byte order.
bool PRESReaderQueue_readBatchEncapsulation(QAVCdrStream *data);

// A stream over the size octets at the data stream's position, standing where a filter on the
// serialized form starts reading. A DATA's embedded sample begins with the encapsulation header,
// whose identifier is written most significant octet first in any byte order, and keeps its
// alignment origin there; a batch sample's origin is its first octet, or 4 octets before it when
// the size counts the header. false when an embedded sample's header is short or names neither CDR
// byte order.
bool PRESReaderQueue_openSerializedSample(const PRESReaderQueueSampleReading *reading,
                                          const QAVCdrStream *data, int32_t size, bool embedded,
                                          QAVCdrStream *sub);

// Deserializes the size octets at the data stream's position into *userSample with deserialize
// (the plug-in's sample or key form): a DATA's embedded sample with its encapsulation header, a
// batch sample without (its origin as above). *dropped: the plug-in asked for the sample to be
// dropped. false when there is no function or user sample, or the call fails. The data stream
// does not move.
bool PRESReaderQueue_deserializeSample(const PRESReaderQueueSampleReading *reading,
                                       PRESTypePluginDeserializeFunction deserialize,
                                       const QAVCdrStream *data, int32_t size, bool embedded,
                                       void **userSample, bool *dropped);

// Where a DATA's inline QoS values land in an entry of either queue.
struct PRESReaderQueueInlineQosEntry {
    QAVClockTime *lifespan;
    int32_t *filterResult;  // the writer-side content filter's verdict
    MIGGuid *originalWriterGuid;
    REDASequenceNumber *originalWriterSn;
};

// Applies what both queues take alike from a DATA's inline QoS values: the coherent set and the
// directed-write GUID into the received message; the lifespan, the filter verdict and the original
// writer info into the entry. A lifespan that differs from the writer's (writerLifespan; NULL
// without writer) becomes the writer's as well. True when the writer's lifespan became a finite
// one: the queue must then watch expirations.
bool PRESReaderQueue_applyInlineQos(const PRESInlineQosValues *values, COMMENDReceivedSample *received,
                                    const PRESReaderQueueInlineQosEntry *entry, QAVClockTime *writerLifespan);

// Whether the received message is for this reader: directed to nobody, or to readerGuid.
bool PRESReaderQueue_isDirectedTo(const COMMENDReceivedSample *received, const MIGGuid *readerGuid);
