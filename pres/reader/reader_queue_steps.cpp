// Steps both reader queues share; they log under the presentation module's publish-subscribe
// submodule, as the queues do, with the caller's operation name.
#include "pres/reader/reader_queue_steps.h"

#include <cstring>

#include "commend/reader/reader_service.h"
#include "platform/log/common_messages.h"
#include "platform/osapi/heap.h"
#include "platform/reda/fast_buffer_pool.h"
#include "pres/reader/cst_reader_collator_log.h"
#include "pres/reader/cst_reader_collator_records.h"
#include "pres/reader/reader_queue_property.h"
#include "pres/reader/reader_state.h"
#include "wire/cdr/sequence_number_set.h"
#include "wire/cdr/stream.h"
#include "wire/cdr/type_plugin.h"
#include "wire/netio/transport_plugin.h"

namespace {

// Supplies stateless building blocks for receiving: what they work on lives in streams, structs
// and out-parameters that the caller owns. A received buffer is first wrapped in a stream; for a
// batch, the encapsulation header is then consumed from the data and the sample infos are read one
// after another from their own list. Single samples are cut out as sub-streams, so filtering and
// deserializing leave the data stream where it stands. Inline QoS values must be applied to the
// received message before asking whether it is directed to a reader. Query filters follow their
// own open, passes, close cycle.
uint16_t PRESReaderQueue_nativeEncapsulationId() {
    return QAVCdr_HOST_BYTE_ORDER == QAVCdr_LITTLE_ENDIAN ? QAVCdr_ENCAPSULATION_ID_CDR_LE
                                                          : QAVCdr_ENCAPSULATION_ID_CDR_BE;
}

// The constant false result lets a caller log and fail in a single return statement.
bool PRESReaderQueue_logCreateFailure(const char *method, const char *what) {
    PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, method, &QAVLOG_CREATION_FAILURE_s, what);
    return false;
}

}  // namespace

bool PRESReaderQueueQos_hasFiniteAutopurge(const PRESReaderQueueQos *qos) {
    return !QAVClockTime_isInfinite(&qos->autopurgeNoWriterSamplesDelay) ||
           !QAVClockTime_isInfinite(&qos->autopurgeDisposedSamplesDelay);
}

bool PRESReaderQueueQos_checkQuerySlotCount(const PRESReaderQueueQos *qos, const char *method) {
    // Both ends are accepted: 0 means no query slots and 32 uses the whole mask, while -1 and 33
    // are refused.
    if (qos->maxQueryConditionFilters < 0 || qos->maxQueryConditionFilters > PRES_QUERY_SLOT_MAX) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, method, &QAVLOG_PRECONDITION_FAILURE_s,
                                    "max_query_condition_filters");
        return false;
    }
    return true;
}

REDAFastBufferPool *PRESReaderQueue_newPool(int32_t bufferSize, int32_t initial, int32_t maximal,
                                            int32_t increment, const char *method, const char *logWord) {
    REDAFastBufferPoolProperty property = REDAFastBufferPoolProperty_DEFAULT;
    property.growth = {initial, maximal, increment};
    REDAFastBufferPool *pool = REDAFastBufferPool_new(bufferSize, 8, &property);
    if (pool == nullptr) {
        PRESReaderQueue_logCreateFailure(method, logWord);
    }
    return pool;
}

bool PRESReaderQueue_newStreams(QAVCdrStream **dataStream, QAVCdrStream **batchInfoStream,
                                const char *method) {
    *dataStream = QAVCdrStream_new();
    if (*dataStream == nullptr) {
        // *batchInfoStream has not been written at this point, so it must already hold a null
        // pointer if the caller's cleanup looks at both streams.
        return PRESReaderQueue_logCreateFailure(method, "stream");
    }
    *batchInfoStream = QAVCdrStream_new();
    if (*batchInfoStream == nullptr) {
        // *dataStream stays allocated here and remains the caller's to delete.
        return PRESReaderQueue_logCreateFailure(method, "batchSampleInfoStream");
    }
    return true;
}

int PRESReaderQueue_isEncapsulationPrefix(const PRESTypePlugin *plugin, void *endpointData) {
    if (plugin->getSerializedSampleMaxSize == nullptr) {
        return 0;
    }
    const uint32_t withHeader = plugin->getSerializedSampleMaxSize(endpointData, 1, 1, 0);
    const uint32_t without = plugin->getSerializedSampleMaxSize(endpointData, 0, 1, 4);
    // Sizes of 104 with the header and 100 without give 1; 104 and 104 give 0. A plug-in that
    // cannot report sizes also counts as 0.
    return withHeader == without + 4 ? 1 : 0;
}

// The caller fills in plugin, endpointData and typeSupportData and sets buffer and stream to null
// beforehand. A null stream is what later tells passes to filter the sample itself, and close
// looks at both fields even if nothing was allocated here.
bool PRESReaderQueueFilterEvaluation_open(PRESReaderQueueFilterEvaluation *evaluation, const char *method) {
    const PRESTypePlugin *plugin = evaluation->plugin;
    if (plugin->tag != PRES_READER_QUEUE_SERIALIZED_FILTER_TAG) {
        return true;
    }
    const uint32_t maxSize =
        plugin->getSerializedSampleMaxSize != nullptr
            ? plugin->getSerializedSampleMaxSize(evaluation->endpointData, 0,
                                                 PRESReaderQueue_nativeEncapsulationId(), 0)
            : 0;
    // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
    evaluation->bufferSize = (int32_t)((maxSize + 3u) & ~3u);
    // A size of 0 still allocates 4 octets, so the request is never empty, but bufferSize keeps
    // the 0 and the stream is later given no room.
    if (QAVOsapiHeap_allocateBufferAligned(
            &evaluation->buffer, evaluation->bufferSize > 0 ? evaluation->bufferSize : 4, 8) == nullptr) {
        return PRESReaderQueue_logCreateFailure(method, "buffer");
    }
    evaluation->stream = QAVCdrStream_new();
    if (evaluation->stream == nullptr) {
        // The buffer is still held on this path; close releases it.
        return PRESReaderQueue_logCreateFailure(method, "stream");
    }
    QAVCdrStream_setByteOrder(evaluation->stream, QAVCdr_HOST_BYTE_ORDER);
    return true;
}

// Suits a failed open as well as a completed one, since it goes by the fields and not by how far
// open came. Resetting stream to null also puts the evaluation back into the mode that filters the
// sample itself.
void PRESReaderQueueFilterEvaluation_close(PRESReaderQueueFilterEvaluation *evaluation) {
    QAVCdrStream_delete(evaluation->stream);
    evaluation->stream = nullptr;
    if (evaluation->buffer != nullptr) {
        QAVOsapiHeap_freeBufferAligned(evaluation->buffer);
        evaluation->buffer = nullptr;
    }
}

// The return value and *passes answer different questions: true with *passes false means the
// filter ran, or was missing, and rejected the sample; false means no verdict could be reached.
bool PRESReaderQueueFilterEvaluation_passes(PRESReaderQueueFilterEvaluation *evaluation,
                                            PRESReaderQueueFilterFunction sampleFilter,
                                            PRESReaderQueueFilterFunction serializedFilter, void *parameters,
                                            void *filterData, void *handle, const void *sample, bool *passes,
                                            const char *method) {
    *passes = false;
    // The mode follows from what open left behind, not from the plug-in's tag, so an evaluation
    // that was never opened for serialized data ends up here.
    if (evaluation->stream == nullptr) {
        *passes = sampleFilter != nullptr && sampleFilter(parameters, filterData, handle, sample);
        return true;
    }
    QAVCdrStream *stream = evaluation->stream;
    // The full buffer has to be set again for each sample because the previous evaluation narrowed
    // the window. After a 20-octet sample in a 64-octet buffer, the next one would otherwise have
    // room for just 20.
    QAVCdrStream_setBuffer(stream, evaluation->buffer, evaluation->bufferSize);
    const PRESTypePlugin *plugin = evaluation->plugin;
    if (plugin->serialize == nullptr ||
        !plugin->serialize(evaluation->endpointData, sample, stream, 0,
                           PRESReaderQueue_nativeEncapsulationId(), 1, evaluation->typeSupportData)) {
        PRESCstReaderCollator_logIf(QAVLog_LEVEL_ERROR, method, &QAVLOG_ANY_s, "serialize failed");
        return false;
    }
    // The distance from the buffer's start to the write position is the serialized length.
    // Narrowing the window to it keeps the filter from reading leftovers of an earlier, longer
    // sample.
    QAVCdrStream_setBuffer(stream, evaluation->buffer,
                           (int32_t)(stream->currentPosition - evaluation->buffer));
    *passes = serializedFilter != nullptr && serializedFilter(parameters, filterData, handle, stream);
    return true;
}

bool PRESReaderQueue_readBatchSampleInfo(PRESReaderQueueBatchSampleInfo *info, QAVCdrStream *stream,
                                         bool keyed) {
    // Zeroing first gives every optional field its absent value: no time, no parameter list, no
    // QoS values. The sequence number offset is the exception, as its default is 1.
    std::memset(info, 0, sizeof(*info));
    info->snOffset = 1;
    uint8_t reserved = 0;
    uint16_t octetsToInlineQos = 0;
    uint32_t serializedLength = 0;
    if (!QAVCdrStream_deserializeOctet(stream, &reserved) ||
        !QAVCdrStream_deserializeOctet(stream, &info->flags) ||
        !QAVCdrStream_deserializeUnsignedShort(stream, &octetsToInlineQos)) {
        return false;
    }
    // The offset to the parameter list counts from here, directly behind the offset field itself,
    // so the position must be taken before the length is read.
    const int32_t afterOffsetField = QAVCdrStream_getCurrentPositionOffset(stream);
    // The length is kept in a signed 32-bit field, so anything above 0x7fffffff is refused before
    // the cast could turn it negative.
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &serializedLength) || serializedLength > 0x7fffffffu) {
        return false;
    }
    info->serializedLength = (int32_t)serializedLength;
    if ((info->flags & PRES_READER_QUEUE_INFO_TIME) != 0 &&
        (!QAVCdrStream_deserializeLong(stream, &info->sourceTime.sec) ||
         !QAVCdrStream_deserializeUnsignedLong(stream, &info->sourceTime.frac))) {
        return false;
    }
    if ((info->flags & PRES_READER_QUEUE_INFO_SN_OFFSET) != 0 &&
        !QAVCdrStream_deserializeUnsignedLong(stream, &info->snOffset)) {
        return false;
    }
    // Unsigned 16-bit offset added in 32 bits: never negative, never past the list. (Read as a
    // signed 16-bit value it would wrap and move the stream backwards.)
    const int32_t inlineQosStart = afterOffsetField + (int32_t)octetsToInlineQos;
    // For an info starting at 0, the offset field ends at 4. With time and sequence number offset
    // present, the known fields take 4 + 8 + 4 = 16 more octets, so an offset of 16 puts the list
    // at 20. A larger offset skips whatever lies between the known fields and the list.
    if (inlineQosStart > stream->bufferLength ||
        !QAVCdrStream_setCurrentPositionOffset(stream, inlineQosStart)) {
        return false;
    }
    if ((info->flags & PRES_READER_QUEUE_INFO_INLINE_QOS) != 0) {
        // Points into the stream's buffer without copying, so it is valid no longer than that
        // buffer is.
        info->inlineQos = stream->currentPosition;
        if (!PRESCstReaderCollator_skipInlineParameters(stream)) {
            return false;
        }
        // Skipping the list is what reveals its length: a start of 20 and an end of 44 give 24
        // octets. It also leaves the stream at the next info in the batch.
        info->inlineQosLength = QAVCdrStream_getCurrentPositionOffset(stream) - inlineQosStart;
        const PRESInlineQosReader reader = {keyed, NULL};
        if (PRESInlineQos_read(
                &info->values, reader, reinterpret_cast<const unsigned char *>(info->inlineQos),
                info->inlineQosLength, stream->byteOrder == QAVCdr_BIG_ENDIAN) != PRES_INLINE_QOS_READ_OK) {
            return false;
        }
    }
    return true;
}

void PRESReaderQueue_pointStream(QAVCdrStream *stream, const VORN_Transport_Buffer &buffer, uint8_t flags) {
    // A null pointer or an oversized length gives an empty stream, so later reads fail on their
    // bounds instead of touching the buffer.
    const int32_t length =
        buffer.pointer != NULL && buffer.length <= 0x7fffffffu ? (int32_t)buffer.length : 0;
    QAVCdrStream_setBuffer(stream, buffer.pointer, length);
    QAVCdrStream_setByteOrder(stream, (flags & 0x01) != 0 ? QAVCdr_LITTLE_ENDIAN : QAVCdr_BIG_ENDIAN);
}

// The result shares the parent's memory and leaves the parent's position alone. count is used as
// given, so the caller must already have compared it with what is left.
QAVCdrStream PRESReaderQueue_subStream(const QAVCdrStream *stream, int32_t count) {
    QAVCdrStream sub{};
    QAVCdrStream_setBuffer(&sub, stream->currentPosition, count);
    QAVCdrStream_setByteOrder(&sub, stream->byteOrder);
    return sub;
}

bool PRESReaderQueue_isBatch(const COMMENDReceivedSample *received) {
    return received->sample.sampleInfo.pointer != nullptr && received->sample.sampleInfo.length > 0;
}

// With first at 5, a next of 6 gives false and a next of 8 gives true. Without a commit point next
// equals first, which gives false. A negative high word marks the commit point as unknown.
bool PRESReaderQueue_readWindow(REDASequenceNumber *first, REDASequenceNumber *next,
                                const REDASequenceNumber *sn, const MIGSequenceNumberSet *receivedSet,
                                const REDASequenceNumber *firstMissingSn) {
    *first = receivedSet != nullptr ? receivedSet->base : *sn;
    *next = firstMissingSn != nullptr && firstMissingSn->high >= 0 ? *firstMissingSn : *first;
    REDASequenceNumber oneBeyond = *first;
    REDASequenceNumber_plusplus(&oneBeyond);
    return REDASequenceNumber_compare(next, &oneBeyond) > 0;
}

MIGGuid PRESReaderQueue_virtualWriterGuid(const MIGGuid *writerGuid, const MIGGuid *virtualWriterGuid) {
    const MIGGuid zero{};
    return virtualWriterGuid == nullptr || MIGGuid_compare(virtualWriterGuid, &zero) == 0
               ? *writerGuid
               : *virtualWriterGuid;
}

// ---- a received sample's serialized form and inline QoS ----

bool PRESReaderQueue_readBatchEncapsulation(QAVCdrStream *data) {
    char *origin = nullptr;
    // Reading the header moves the alignment origin and hands back the earlier one, which is put
    // back below so that alignment in the batch is still counted from there.
    if (!QAVCdrStream_deserializeEncapsulationHeader(data, &origin)) {
        return false;
    }
    data->alignmentOrigin = origin;
    return true;
}

bool PRESReaderQueue_openSerializedSample(const PRESReaderQueueSampleReading *reading,
                                          const QAVCdrStream *data, int32_t size, bool embedded,
                                          QAVCdrStream *sub) {
    *sub = PRESReaderQueue_subStream(data, size);
    if (!embedded) {
        if (reading->encapsulationIsPrefix) {
            // Shifting the origin makes padding come out as if the header stood directly before
            // the sample: an 8-octet value at sample offset 4 is 8 from the origin and needs no
            // padding. Those 4 octets serve for arithmetic and are not read here.
            sub->alignmentOrigin = sub->buffer - 4;
        }
        return true;
    }
    uint8_t header[4] = {};
    for (uint8_t &octet : header) {
        if (!QAVCdrStream_deserializeOctet(sub, &octet)) {
            break;
        }
    }
    const uint16_t id = (uint16_t)(header[0] << 8 | header[1]);
    // The position check catches a short header. The octets that could not be read stay 0, and the
    // identifier alone could then pass as 0, which is big-endian.
    if (QAVCdrStream_getCurrentPositionOffset(sub) != 4 || id > 1) {
        return false;
    }
    // The header's byte order replaces the one inherited from the data stream, since the payload
    // may be encoded differently from the message around it.
    QAVCdrStream_setByteOrder(sub, id == 0 ? QAVCdr_BIG_ENDIAN : QAVCdr_LITTLE_ENDIAN);
    return true;
}

bool PRESReaderQueue_deserializeSample(const PRESReaderQueueSampleReading *reading,
                                       PRESTypePluginDeserializeFunction deserialize,
                                       const QAVCdrStream *data, int32_t size, bool embedded,
                                       void **userSample, bool *dropped) {
    // The embedded header is not consumed here, unlike when opening a sample for a filter: the
    // plug-in is told through the embedded argument and reads it itself.
    QAVCdrStream sub = PRESReaderQueue_subStream(data, size);
    if (!embedded && reading->encapsulationIsPrefix) {
        sub.alignmentOrigin = sub.buffer - 4;
    }
    void *drop = nullptr;
    // Working on local copies keeps *userSample and *dropped unchanged when the call fails.
    void *sample = *userSample;
    if (deserialize == nullptr || sample == nullptr ||
        !deserialize(reading->endpointData, &sample, &drop, &sub, embedded ? 1 : 0, 1,
                     reading->endpointQos)) {
        return false;
    }
    *userSample = sample;
    *dropped = drop != nullptr;
    return true;
}

// Values that are absent leave their targets as they were, so the caller must set defaults first.
// The filter verdict is the exception and is stored each time.
bool PRESReaderQueue_applyInlineQos(const PRESInlineQosValues *values, COMMENDReceivedSample *received,
                                    const PRESReaderQueueInlineQosEntry *entry,
                                    QAVClockTime *writerLifespan) {
    bool finiteLifespan = false;
    if ((values->presence & PRES_INLINE_QOS_PRESENT_LIFESPAN) != 0) {
        *entry->lifespan = values->lifespan;
        // Going from infinite to 5 seconds returns true; a second sample with 5 seconds matches
        // the writer's value and returns false. A change to infinite updates the writer but also
        // returns false, as it adds no expiration to watch.
        if (writerLifespan != nullptr && QAVClockTime_compare(writerLifespan, &values->lifespan) != 0) {
            *writerLifespan = values->lifespan;
            finiteLifespan = !QAVClockTime_isInfinite(&values->lifespan);
        }
    }
    *entry->filterResult = values->filterVerdict;
    if ((values->presence & PRES_INLINE_QOS_PRESENT_COHERENT_SET) != 0) {
        received->coherentSetSequenceNumber = values->coherentSetSn;
    }
    // The first three words form the GUID prefix and the fourth the object id.
    if (values->directedWritePresent) {
        received->directedWriteGuid.prefix = {values->directedWrite[0], values->directedWrite[1],
                                              values->directedWrite[2]};
        received->directedWriteGuid.objectId = values->directedWrite[3];
    }
    if (values->originalWriterInfoPresent) {
        *entry->originalWriterGuid = values->originalWriterGuid;
        *entry->originalWriterSn = values->originalWriterSn;
    }
    return finiteLifespan;
}

// Relies on directedWriteGuid being all zero unless a directed write was applied; a leftover value
// from another message would hide this one from the reader.
bool PRESReaderQueue_isDirectedTo(const COMMENDReceivedSample *received, const MIGGuid *readerGuid) {
    const MIGGuid nobody{};
    return MIGGuid_compare(&received->directedWriteGuid, &nobody) == 0 ||
           MIGGuid_compare(&received->directedWriteGuid, readerGuid) == 0;
}
