// A parameter is written in one frame: header with a placeholder length, value,
// padding to 4, then the length patched in by offset. The value is written inside
// a window of the stream that starts at its first octet (buffer and origin moved
// there, length cut to what is left), so it aligns relative to itself and cannot
// reach back into the header. A parameter that fails anywhere is rolled back to
// its start, so the list written so far stays well formed.
//
// Reading gives each parameter's reader a window of exactly its value's length,
// after checking that length against the octets left: a reader can neither pass
// the end of the message nor wander into the next parameter.

#include "wire/cdr/parameter_list.h"

#include <cstring>

namespace {

// The largest value a 16-bit length can describe while keeping the 4-octet padding.
constexpr int64_t QAVCdrParameter_MAX_VALUE_LENGTH = 0xFFFC;

typedef int (*QAVCdrParameterValueStep)(QAVCdrStream *stream, const void *argument);

struct QAVCdrParameterWindow {
    char *buffer;
    int32_t bufferLength;
};

QAVCdrParameterWindow QAVCdrParameter_openWindow(QAVCdrStream *stream, int32_t length) {
    const QAVCdrParameterWindow saved = {stream->buffer, stream->bufferLength};
    stream->buffer = stream->currentPosition;
    stream->alignmentOrigin = stream->currentPosition;
    stream->bufferLength = length;
    return saved;
}

void QAVCdrParameter_closeWindow(QAVCdrStream *stream, const QAVCdrParameterWindow *saved) {
    stream->buffer = saved->buffer;
    stream->bufferLength = saved->bufferLength;
    stream->alignmentOrigin = saved->buffer;
}

// The frame around every parameter value. inWindow 0 writes the value in place,
// aligned relative to the stream's own origin.
int QAVCdrParameter_write(QAVCdrStream *stream, uint16_t parameterId, bool inWindow,
                          QAVCdrParameterValueStep step, const void *argument) {
    const int32_t parameterStart = QAVCdrStream_getCurrentPositionOffset(stream);
    int ok = QAVCdrStream_serializeUnsignedShort(stream, parameterId) &&
             QAVCdrStream_incrementCurrentPosition(stream, 2);
    const char *valueStart = stream->currentPosition;
    if (ok) {
        if (inWindow) {
            const QAVCdrParameterWindow saved =
                QAVCdrParameter_openWindow(stream, QAVCdrStream_getRemainder(stream));
            ok = step(stream, argument);
            QAVCdrParameter_closeWindow(stream, &saved);
        } else {
            ok = step(stream, argument);
        }
    }
    if (ok) {
        ok = QAVCdrStream_alignClearing(stream, 4);
    }
    // A longer value would wrap the 16-bit length and corrupt the rest of the list.
    const int64_t valueLength = stream->currentPosition - valueStart;
    if (ok && valueLength > QAVCdrParameter_MAX_VALUE_LENGTH) {
        ok = 0;
    }
    if (ok) {
        const int32_t end = QAVCdrStream_getCurrentPositionOffset(stream);
        ok = QAVCdrStream_setCurrentPositionOffset(stream, parameterStart + 2) &&
             QAVCdrStream_serializeUnsignedShort(stream, (uint16_t)valueLength) &&
             QAVCdrStream_setCurrentPositionOffset(stream, end);
    }
    if (!ok) {
        // Octets already written stay in the buffer; the list ends before them.
        if (!QAVCdrStream_setCurrentPositionOffset(stream, parameterStart)) {
            stream->currentPosition = stream->buffer + parameterStart;
        }
        return 0;
    }
    return 1;
}

struct QAVCdrParameterWriterCall {
    const void *value;
    QAVCdrStreamParameterValueWriter writer;
    int flag1;
    int flag2;
    int flag3;
    void *context;
    void *parameter;
};

int QAVCdrParameter_callWriter(QAVCdrStream *stream, const void *argument) {
    const QAVCdrParameterWriterCall *call = static_cast<const QAVCdrParameterWriterCall *>(argument);
    return call->writer(call->context, call->value, stream, call->flag1, call->flag2, call->flag3,
                        call->parameter) != 0;
}

struct QAVCdrParameterPrimitive {
    const void *value;
    QAVCdrPrimitiveKind kind;
};

int QAVCdrParameter_writePrimitive(QAVCdrStream *stream, const void *argument) {
    const QAVCdrParameterPrimitive *primitive = static_cast<const QAVCdrParameterPrimitive *>(argument);
    if (QAVCdrPrimitiveKind_getSize(primitive->kind) == 0) {
        return 1;  // an unknown kind yields an empty parameter
    }
    return QAVCdrStream_serializePrimitiveArrayNative(stream, primitive->value, 1, primitive->kind);
}

struct QAVCdrParameterSequence {
    const void *elements;
    uint32_t count;
    uint32_t maximum;
    QAVCdrPrimitiveKind kind;
};

int QAVCdrParameter_writeSequence(QAVCdrStream *stream, const void *argument) {
    const QAVCdrParameterSequence *sequence = static_cast<const QAVCdrParameterSequence *>(argument);
    return QAVCdrStream_serializePrimitiveSequence(stream, sequence->elements, sequence->count,
                                                   sequence->maximum, sequence->kind);
}

uint16_t QAVCdrParameter_readBig16(const unsigned char *octets) {
    return (uint16_t)((octets[0] << 8) | octets[1]);
}

uint16_t QAVCdrParameter_readLittle16(const unsigned char *octets) {
    return (uint16_t)(octets[0] | (octets[1] << 8));
}

}  // namespace

int QAVCdrStream_serializeParameter(QAVCdrStream *stream, const void *value,
                                    QAVCdrStreamParameterValueWriter valueWriter, uint16_t parameterId,
                                    int flag1, int flag2, int flag3, void *context, void *parameter) {
    const QAVCdrParameterWriterCall call = {value, valueWriter, flag1, flag2, flag3, context, parameter};
    return QAVCdrParameter_write(stream, parameterId, true, QAVCdrParameter_callWriter, &call);
}

int QAVCdrStream_serializePrimitiveParameter(QAVCdrStream *stream, const void *value,
                                             QAVCdrPrimitiveKind kind, uint16_t parameterId) {
    const QAVCdrParameterPrimitive primitive = {value, kind};
    // 8- and 16-octet values get a window so nothing can align them away from the header.
    const bool inWindow = QAVCdrPrimitiveKind_getSize(kind) >= 8;
    return QAVCdrParameter_write(stream, parameterId, inWindow, QAVCdrParameter_writePrimitive, &primitive);
}

int QAVCdrStream_serializePrimitiveSequenceParameter(QAVCdrStream *stream, const void *elements,
                                                     uint32_t count, uint32_t maximum,
                                                     QAVCdrPrimitiveKind kind, uint16_t parameterId) {
    const QAVCdrParameterSequence sequence = {elements, count, maximum, kind};
    // Kinds aligned to 8 align relative to the value start: count, 4 padding octets, elements.
    const bool inWindow = QAVCdrPrimitiveKind_getAlignment(kind) == 8;
    return QAVCdrParameter_write(stream, parameterId, inWindow, QAVCdrParameter_writeSequence, &sequence);
}

int QAVCdrStream_serializeStringParameter(QAVCdrStream *stream, const char *text, uint32_t maximum,
                                          uint16_t parameterId) {
    const size_t length = text != NULL ? strlen(text) + 1 : 0;
    if (length > UINT32_MAX) {
        return 0;
    }
    return QAVCdrStream_serializePrimitiveSequenceParameter(stream, text, (uint32_t)length, maximum,
                                                            QAVCdr_CHAR_KIND, parameterId);
}

int QAVCdrStream_serializeParameterSentinel(QAVCdrStream *stream) {
    return QAVCdrStream_serializeUnsignedShort(stream, QAVCdr_PID_SENTINEL) &&
           QAVCdrStream_serializeUnsignedShort(stream, 0);
}

int QAVCdrStream_serializeParameterList(QAVCdrStream *stream, const void *sample,
                                        QAVCdrStreamParameterValueWriter memberWriter, int flag1, int flag2,
                                        int flag3, void *context, void *parameter) {
    if (!memberWriter(context, sample, stream, flag1, flag2, flag3, parameter)) {
        return 0;
    }
    return QAVCdrStream_serializeParameterSentinel(stream);
}

int QAVCdrStream_deserializeParameterList(void *sample, QAVCdrStream *stream,
                                          QAVCdrStreamSampleInitializer initializer,
                                          QAVCdrStreamParameterReader reader, int flag1, int flag2,
                                          void *context, void *parameter) {
    if (initializer != NULL && !initializer(sample)) {
        return 0;
    }
    // Each pass consumes at least its 4 header octets, so the walk ends at the
    // sentinel or at the end of the window.
    for (;;) {
        uint16_t parameterId = 0;
        uint16_t length = 0;
        if (!QAVCdrStream_deserializeUnsignedShort(stream, &parameterId) ||
            !QAVCdrStream_deserializeUnsignedShort(stream, &length)) {
            return 0;
        }
        if (parameterId == QAVCdr_PID_SENTINEL) {
            return 1;
        }
        if (!QAVCdrStream_checkSize(stream, length)) {
            return 0;
        }
        const int32_t valueOffset = QAVCdrStream_getCurrentPositionOffset(stream);
        const QAVCdrParameterWindow saved = QAVCdrParameter_openWindow(stream, length);
        int ok = 1;
        (void)reader(context, &ok, sample, stream, parameterId, length, flag1, flag2, parameter);
        QAVCdrParameter_closeWindow(stream, &saved);
        if (!ok || !QAVCdrStream_setCurrentPositionOffset(stream, valueOffset + length)) {
            return 0;
        }
    }
}

int32_t QAVCdrStream_getParameterHeaderMaxSizeSerialized(int32_t currentOffset) {
    return ((currentOffset + 3) & ~3) - currentOffset + QAVCdr_PARAMETER_HEADER_SIZE;
}

// Walks a received list from *cursor to just after the sentinel's header, or to the first
// parameter whose id is wanted (the must-understand bit aside; -1: none is), which *found tells.
static int MIGParameterList_walk(const char **cursor, int bigEndian, int32_t limit, int32_t wanted,
                                 int *found) {
    const unsigned char *position = reinterpret_cast<const unsigned char *>(*cursor);
    int64_t left = limit;
    int result = 0;
    *found = 0;
    // Each header is charged before it is read, each value before it is passed.
    for (;;) {
        if (left < QAVCdr_PARAMETER_HEADER_SIZE) {
            break;
        }
        const uint16_t parameterId =
            bigEndian ? QAVCdrParameter_readBig16(position) : QAVCdrParameter_readLittle16(position);
        const uint16_t length =
            bigEndian ? QAVCdrParameter_readBig16(position + 2) : QAVCdrParameter_readLittle16(position + 2);
        if (parameterId == QAVCdr_PID_SENTINEL) {
            position += QAVCdr_PARAMETER_HEADER_SIZE;
            result = 1;
            break;
        }
        if (wanted >= 0 && (parameterId & ~0x4000u) == (uint32_t)wanted) {
            *found = 1;
            result = 1;
            break;
        }
        position += QAVCdr_PARAMETER_HEADER_SIZE;
        left -= QAVCdr_PARAMETER_HEADER_SIZE;
        if (length > left) {
            break;
        }
        position += length;
        left -= length;
    }
    *cursor = reinterpret_cast<const char *>(position);
    return result;
}

int MIGParameterList_skip(const char **cursor, int bigEndian, int32_t limit) {
    int found = 0;
    return MIGParameterList_walk(cursor, bigEndian, limit, -1, &found);
}

int MIGParameterList_find(const char *list, int bigEndian, int32_t limit, uint16_t parameterId) {
    int found = 0;
    (void)MIGParameterList_walk(&list, bigEndian, limit, parameterId, &found);
    return found;
}
