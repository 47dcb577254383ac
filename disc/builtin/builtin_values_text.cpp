// The values made of several texts in one pooled buffer: the partition (names joined by ',')
// and the content filter property (four names, then the expression parameters).

#include <cstring>

#include "disc/builtin/builtin_values.h"
#include "disc/builtin/builtin_values_internal.h"
#include "disc/builtin/disc_log.h"

namespace {

// Gives the octets needed to bring offset up to the next multiple of 4: 5 rounds up to 8 and gives
// 3, while 8 is already aligned and gives 0.
int32_t DISCBuiltinText_paddingTo4(int32_t offset) {
    return ((offset + 3) & ~3) - offset;
}

// One name of a partition or one parameter: the characters, then its length word counts the
// NUL written after them.
int DISCBuiltinText_writeCharacters(QAVCdrStream *stream, const char *characters, uint32_t count) {
    // count leaves out the NUL, so "ab" is passed with count 2 and goes out as length word 3, then
    // 'a', 'b' and the NUL. The characters need no NUL of their own, which lets a caller pass a
    // slice of a longer text.
    return QAVCdrStream_serializeUnsignedLong(stream, count + 1) &&
           QAVCdrStream_serializePrimitiveArrayNative(stream, characters, (int32_t)count, QAVCdr_CHAR_KIND) &&
           QAVCdrStream_serializeChar(stream, '\0');
}

// ---- partition ----

void DISCBuiltinPartition_clear(PRESPartitionQosPolicy *partition) {
    // Used on each failure path of the reader, so the partition never keeps a pointer to a buffer
    // that has gone back to the pool.
    partition->maximum = 0;
    partition->length = 0;
    partition->buffer = NULL;
}

// Every received name lands at buffer + *used with its NUL turned into ','. An empty name
// (length 0 or 1) still takes its ','.
int DISCBuiltinPartition_readName(QAVCdrStream *stream, char *buffer, int32_t maximum, int32_t *used,
                                  const char *methodName) {
    uint32_t length = 0;
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &length)) {
        return 0;
    }
    // Length 0 has no NUL to turn into a separator, so one octet is set aside for it, the same as
    // for length 1.
    const uint32_t stored = length == 0 ? 1 : length;
    // The sum is taken in 64 bits because length comes from the stream: a value near 2^32 would
    // wrap a 32-bit sum and pass the test.
    if ((uint64_t)*used + stored > (uint64_t)maximum) {
        DISCBuiltinValue_logTooLong(maximum, methodName);
        return 0;
    }
    if (length > 0) {
        // The text is examined in place in the stream, so the octets must be known to be there
        // before memchr reads them.
        if (!QAVCdrStream_checkSize(stream, length)) {
            return 0;
        }
        const char *text = stream->currentPosition;
        // The first NUL has to be the last octet. With length 3, "ab" and its NUL pass, while a
        // NUL at index 1, or none at all, refuses the name.
        if (memchr(text, '\0', length) != text + length - 1) {
            return 0;
        }
        memcpy(buffer + *used, text, length);
        stream->currentPosition += length;
    }
    *used += (int32_t)stored;
    // Overwrites the copied NUL, or fills the single octet set aside for length 0. "ab" followed
    // by an empty name gives "ab,," with *used at 4.
    buffer[*used - 1] = ',';
    return 1;
}

}  // namespace

// Splits the joined text at each ',' and writes the pieces as a counted sequence. The number of
// names is known only after the split, so the count word is written twice: first as 0, then with
// its real value.
int DISCBuiltin_serializePartitionQosPolicy(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                            void *) {
    const PRESPartitionQosPolicy *partition = (const PRESPartitionQosPolicy *)value;
    if (partition->length < 0 || (partition->length > 0 && partition->buffer == NULL)) {
        return 0;
    }
    // Taken before the placeholder is written, so that the second write of the count starts from
    // the same position and covers the same octets.
    const int32_t countOffset = QAVCdrStream_getCurrentPositionOffset(stream);
    if (!QAVCdrStream_serializeUnsignedLong(stream, 0)) {
        return 0;
    }
    uint32_t count = 0;
    // A length of 0 is sent as a count of 0 with no names, not as one empty name.
    if (partition->length > 0) {
        // The names end at length: a text without its NUL is never read past it.
        const char *name = partition->buffer;
        const char *end = partition->buffer + partition->length;
        for (;;) {
            // After a trailing ',' name equals end and the search covers zero octets, so a last
            // empty name is still written: "a," gives "a" and "".
            const char *comma = (const char *)memchr(name, ',', (size_t)(end - name));
            const char *nameEnd = comma != NULL ? comma : end;
            if (!DISCBuiltinText_writeCharacters(stream, name, (uint32_t)(nameEnd - name))) {
                return 0;
            }
            ++count;
            if (comma == NULL) {
                break;
            }
            name = comma + 1;
        }
    }
    const int32_t end = QAVCdrStream_getCurrentPositionOffset(stream);
    // Goes back to fill in the count, then restores the end position; without that last step the
    // next value would overwrite the names.
    return QAVCdrStream_setCurrentPositionOffset(stream, countOffset) &&
           QAVCdrStream_serializeUnsignedLong(stream, count) &&
           QAVCdrStream_setCurrentPositionOffset(stream, end);
}

// Rebuilds the joined text in a pool buffer. The partition's buffer and maximum are read on entry,
// so both must be set before the call. On failure the buffer goes back to the pool and the
// partition is left empty.
int DISCBuiltin_deserializePartitionQosPolicy(void *, void *value, QAVCdrStream *stream, int, int, int,
                                              void *parameter) {
    static const char *const METHOD_NAME = "DISCBuiltin_deserializePartitionQosPolicy";
    PRESPartitionQosPolicy *partition = (PRESPartitionQosPolicy *)value;
    REDAFastBufferPool *pool = (REDAFastBufferPool *)parameter;
    int32_t maximum = 0;
    char *buffer = (char *)DISCBuiltinValue_takeBuffer(pool, partition->buffer, partition->maximum, &maximum,
                                                       METHOD_NAME);
    if (buffer == NULL) {
        DISCBuiltinPartition_clear(partition);
        return 0;
    }
    uint32_t count = 0;
    int32_t used = 0;
    int ok = QAVCdrStream_deserializeUnsignedLong(stream, &count);
    // Every name takes at least its length word, so the window bounds the loop.
    for (uint32_t i = 0; ok && i < count; ++i) {
        ok = DISCBuiltinPartition_readName(stream, buffer, maximum, &used, METHOD_NAME);
    }
    if (!ok) {
        DISCBuiltinValue_returnBuffer(pool, buffer);
        DISCBuiltinPartition_clear(partition);
        return 0;
    }
    // Each name left a ',' behind it, so the last one becomes the closing NUL and is not counted
    // in length: "ab,," with used 4 ends as "ab," with length 3, which the serializer splits into
    // "ab" and "" again.
    if (used > 0) {
        buffer[used - 1] = '\0';
        --used;
    } else if (maximum > 0) {
        // No names were received, so the buffer is made an empty text and does not keep its old
        // content.
        buffer[0] = '\0';
    }
    partition->maximum = maximum;
    partition->length = used;
    partition->buffer = buffer;
    return 1;
}

// Upper bound for the serialized form: alignment, 4 octets for the count, then 7 for each name
// (its length word and up to 3 of padding) plus the characters. Offset 2 with 2 partitions and
// length 20 gives 2 + 4 + 14 + 20 = 40.
int32_t DISCBuiltin_getPartitionMaxSizeSerialized(int32_t offset, int32_t maxPartitions,
                                                  int32_t partitionMaxLength) {
    return DISCBuiltinText_paddingTo4(offset) + 4 + 7 * maxPartitions + partitionMaxLength;
}

// ---- content filter property ----

namespace {

// The four names of a content filter property, in wire order.
constexpr int DISCContentFilter_NAME_COUNT = 4;

// Octets the property may take beyond its configured maximum: the length words and padding
// of the four names and of the parameter count.
constexpr int32_t DISCContentFilter_BUDGET_SLACK = 67;
// Limit for the finished value, 3 octets tighter than the budget used while writing. With a
// maximum of 100 the texts are written against 167, but the whole may take no more than 164.
constexpr int32_t DISCContentFilter_WRITTEN_SLACK = 64;

void DISCContentFilter_logSerializationError(const char *methodName) {
    DISCBuiltin_logIf(QAVLog_LEVEL_ERROR, methodName, &QAVLOG_ANY_s, "content filter serialization error");
}

// A received value that cannot be read is only a warning, while a local value that cannot be
// written is logged as an error.
void DISCContentFilter_logDeserializationError(const char *methodName) {
    DISCBuiltin_logIf(QAVLog_LEVEL_WARNING, methodName, &QAVLOG_ANY_s,
                      "content filter de-serialization error");
}

// A text of the local property, bounded by the property's own buffer when it points into it.
const char *DISCContentFilter_text(const char *text) {
    return text != NULL ? text : "";
}

// The parameters of a property: consecutive NUL-terminated strings that must all end inside
// [parameters, end). *next: past the last one. 0 when one runs past end.
int DISCContentFilter_walkParameters(const PRESContentFilterProperty *property, const char **next) {
    // With parameterCount 0 the loop is skipped, so a property without a buffer passes and *next
    // is simply its parameters pointer.
    const char *cursor = property->parameters;
    const char *end = property->buffer != NULL ? property->buffer + property->length : NULL;
    for (int32_t i = 0; i < property->parameterCount; ++i) {
        // Checked again for each string: after the last NUL in the buffer the cursor equals end,
        // so a parameterCount larger than the number of stored strings is refused.
        if (cursor == NULL || end == NULL || cursor < property->buffer || cursor >= end) {
            return 0;
        }
        const char *nul = (const char *)memchr(cursor, '\0', (size_t)(end - cursor));
        if (nul == NULL) {
            return 0;
        }
        cursor = nul + 1;
    }
    *next = cursor;
    return 1;
}

// The budget is shared by all the texts of one property. What is left is measured from the stream
// position, so length words and padding use it up too: with a budget of 167 and 40 octets written,
// 127 remain.
int DISCContentFilter_writeBounded(QAVCdrStream *stream, const char *text, int32_t start, int32_t budget) {
    const int32_t remaining = budget - (QAVCdrStream_getCurrentPositionOffset(stream) - start);
    // The test for a positive remainder must come before the cast, since a negative one would turn
    // into a huge unsigned limit.
    return remaining > 0 && QAVCdrStream_serializeString(stream, text, (uint32_t)remaining);
}

int DISCContentFilter_writeAll(QAVCdrStream *stream, const PRESContentFilterProperty *property,
                               int32_t budget) {
    const int32_t start = QAVCdrStream_getCurrentPositionOffset(stream);
    // The filtered topic name decides whether there is a filter. Without one, four empty strings
    // and a count of 0 are written, so the layout on the wire stays the same.
    const bool present =
        property->contentFilteredTopicName != NULL && property->contentFilteredTopicName[0] != '\0';
    const char *names[DISCContentFilter_NAME_COUNT] = {"", "", "", ""};
    if (present) {
        names[0] = property->contentFilteredTopicName;
        names[1] = DISCContentFilter_text(property->relatedTopicName);
        names[2] = DISCContentFilter_text(property->filterClassName);
        names[3] = DISCContentFilter_text(property->filterExpression);
    }
    for (const char *name : names) {
        if (!DISCContentFilter_writeBounded(stream, name, start, budget)) {
            return 0;
        }
    }
    const int32_t count = present ? property->parameterCount : 0;
    if (count < 0 || !QAVCdrStream_serializeLong(stream, count)) {
        return 0;
    }
    const char *parameter = property->parameters;
    const char *unused = NULL;
    // Has to come before the loop below: strlen there has no bound of its own and relies on each
    // parameter having its NUL inside the buffer.
    if (count > 0 && !DISCContentFilter_walkParameters(property, &unused)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!DISCContentFilter_writeBounded(stream, parameter, start, budget)) {
            return 0;
        }
        parameter += strlen(parameter) + 1;
    }
    return 1;
}

// Reads one string into the buffer at *used, bounded by what is left; *text points at it.
int DISCContentFilter_readText(QAVCdrStream *stream, PRESContentFilterProperty *property, char **text) {
    int32_t stored = 0;
    // length serves both as the octets used so far and as the place for the next text, so the
    // texts lie back to back in the order they are read.
    char *at = property->buffer + property->length;
    if (!DISCBuiltinValue_readString(stream, at, property->maximumLength - property->length, &stored)) {
        return 0;
    }
    *text = at;
    property->length += stored;
    return 1;
}

// Expects buffer and maximumLength to be set and length to be 0. On failure the property is left
// half filled, and the caller clears it.
int DISCContentFilter_readAll(QAVCdrStream *stream, PRESContentFilterProperty *property) {
    char **names[DISCContentFilter_NAME_COUNT] = {&property->contentFilteredTopicName,
                                                  &property->relatedTopicName, &property->filterClassName,
                                                  &property->filterExpression};
    for (char **name : names) {
        if (!DISCContentFilter_readText(stream, property, name)) {
            return 0;
        }
    }
    int32_t count = 0;
    if (!QAVCdrStream_deserializeLong(stream, &count) || count < 0) {
        return 0;
    }
    // Each parameter takes at least its length word, so the window bounds the loop.
    char *first = NULL;
    for (int32_t i = 0; i < count; ++i) {
        char *parameter = NULL;
        if (!DISCContentFilter_readText(stream, property, &parameter)) {
            return 0;
        }
        // Only the first address is kept; the later parameters are found by stepping over the NUL
        // of the one before.
        if (first == NULL) {
            first = parameter;
        }
    }
    property->parameterCount = count;
    // Without parameters the expression's own NUL stands for the empty parameter text.
    property->parameters = first != NULL ? first : property->buffer + property->length - 1;
    // The two topic names and the filter class must not be empty, but an empty expression is
    // accepted.
    return property->contentFilteredTopicName[0] != '\0' && property->relatedTopicName[0] != '\0' &&
           property->filterClassName[0] != '\0';
}

}  // namespace

// Here parameter points to the configured maximum length, whereas the deserializer below takes a
// buffer pool through the same argument.
int DISCBuiltin_serializeContentFilterProperty(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                               void *parameter) {
    static const char *const METHOD_NAME = "DISCBuiltin_serializeContentFilterProperty";
    const PRESContentFilterProperty *property = (const PRESContentFilterProperty *)value;
    // Without a configured maximum only the stream bounds the value.
    const int64_t configured = parameter != NULL ? *(const int32_t *)parameter : INT32_MAX / 2;
    const int32_t start = QAVCdrStream_getCurrentPositionOffset(stream);
    if (configured < 0 ||
        !DISCContentFilter_writeAll(stream, property,
                                    (int32_t)(configured + DISCContentFilter_BUDGET_SLACK)) ||
        QAVCdrStream_getCurrentPositionOffset(stream) - start >
            configured + DISCContentFilter_WRITTEN_SLACK) {
        DISCContentFilter_logSerializationError(METHOD_NAME);
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeContentFilterProperty(void *, void *value, QAVCdrStream *stream, int, int, int,
                                                 void *parameter) {
    static const char *const METHOD_NAME = "DISCBuiltin_deserializeContentFilterProperty";
    PRESContentFilterProperty *property = (PRESContentFilterProperty *)value;
    REDAFastBufferPool *pool = (REDAFastBufferPool *)parameter;
    // The held buffer and its size are saved first because the memset wipes both fields, and they
    // are still needed for the call that takes a buffer.
    char *held = property->buffer;
    const int32_t heldSize = property->maximumLength;
    memset(property, 0, sizeof(*property));
    int32_t size = 0;
    char *buffer = (char *)DISCBuiltinValue_takeBuffer(pool, held, heldSize, &size, METHOD_NAME);
    if (buffer == NULL) {
        DISCContentFilter_logDeserializationError(METHOD_NAME);
        return 0;
    }
    property->maximumLength = size;
    property->buffer = buffer;
    // The memset above left length at 0, so the texts start at the beginning of the buffer.
    if (!DISCContentFilter_readAll(stream, property)) {
        DISCBuiltinValue_returnBuffer(pool, buffer);
        // The name and parameter pointers may already point into the returned buffer, so the whole
        // record is zeroed.
        memset(property, 0, sizeof(*property));
        DISCContentFilter_logDeserializationError(METHOD_NAME);
        return 0;
    }
    return 1;
}

// Allows the same slack as the write budget, plus the alignment: offset 6 and a maximum of 100
// give 2 + 100 + 67 = 169.
int32_t DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(int32_t offset, int32_t maximumLength) {
    return DISCBuiltinText_paddingTo4(offset) + maximumLength + DISCContentFilter_BUDGET_SLACK;
}

namespace {

// Copies text with its NUL to the end of the used part and sets *at to the copy; "abc" takes 4
// octets. When it does not fit, neither the buffer nor length changes.
int DISCContentFilter_append(PRESContentFilterProperty *destination, const char *text, char **at) {
    const size_t length = strlen(text) + 1;
    if ((int64_t)destination->length + (int64_t)length > destination->maximumLength) {
        return 0;
    }
    *at = destination->buffer + destination->length;
    memcpy(*at, text, length);
    destination->length += (int32_t)length;
    return 1;
}

}  // namespace

// Deep copy into the buffer the destination already owns; buffer and maximumLength are inputs and
// are never replaced. The texts are appended one by one because the source's pointers refer to the
// source's own buffer.
int DISCBuiltin_copyContentFilterProperty(PRESContentFilterProperty *destination,
                                          const PRESContentFilterProperty *source) {
    // Tested before anything is reset, so a destination that is too small keeps its old value.
    if (destination->maximumLength < source->length) {
        return 0;
    }
    destination->length = 0;
    destination->contentFilteredTopicName = NULL;
    destination->relatedTopicName = NULL;
    destination->filterClassName = NULL;
    destination->filterExpression = NULL;
    destination->parameters = NULL;
    destination->parameterCount = 0;
    if (source->buffer == NULL || source->length <= 0 || source->contentFilteredTopicName == NULL) {
        return 1;  // no filter: the destination stays empty
    }
    const char *parametersEnd = NULL;
    // Walking the parameters first proves that each ends inside the source buffer, which the
    // strlen calls in the copy loop depend on.
    if (destination->buffer == NULL || source->parameterCount < 0 ||
        !DISCContentFilter_walkParameters(source, &parametersEnd)) {
        return 0;
    }
    const char *names[DISCContentFilter_NAME_COUNT] = {
        source->contentFilteredTopicName, DISCContentFilter_text(source->relatedTopicName),
        DISCContentFilter_text(source->filterClassName), DISCContentFilter_text(source->filterExpression)};
    char **targets[DISCContentFilter_NAME_COUNT] = {
        &destination->contentFilteredTopicName, &destination->relatedTopicName, &destination->filterClassName,
        &destination->filterExpression};
    for (int i = 0; i < DISCContentFilter_NAME_COUNT; ++i) {
        // A missing name is copied as "" and takes one octet that source->length may not include,
        // so the bound is checked again for each text.
        if (!DISCContentFilter_append(destination, names[i], targets[i])) {
            return 0;
        }
    }
    const char *parameter = source->parameters;
    for (int32_t i = 0; i < source->parameterCount; ++i) {
        char *at = NULL;
        if (!DISCContentFilter_append(destination, parameter, &at)) {
            return 0;
        }
        if (i == 0) {
            destination->parameters = at;
        }
        parameter += strlen(parameter) + 1;
    }
    // Same convention as for a received property: without parameters the pointer refers to the NUL
    // of the expression, so it reads as an empty text and is not null.
    if (destination->parameters == NULL) {
        destination->parameters = destination->filterExpression + strlen(destination->filterExpression);
    }
    // Set last, so the count stays 0 until all the parameters are in place.
    destination->parameterCount = source->parameterCount;
    return 1;
}
