// The locator filter value of a publication: the writer's channels, each a set of up to four
// locators with the filter expression that selects it.
//
// A received value is laid out in one pool buffer: the filter entries, a 256-octet area for the
// filter name, then the expressions, the rest of the buffer split evenly between the filters.
// The split is checked before it is computed: a count whose entries and name area leave less
// than two octets per expression (its one usable octet and the one kept free) is refused,
// rather than dividing a negative remainder into negative room.

#include <cstring>

#include "disc/builtin/builtin_values.h"
#include "disc/builtin/builtin_values_internal.h"
#include "disc/builtin/disc_log.h"

namespace {

constexpr int32_t DISCLocatorFilter_ADDRESS_SIZE = 16;
// Octets of one filter on the wire beyond its expression: the locator count, four locators of
// kind, address and port, and the expression's length word, rounded up.
constexpr int32_t DISCLocatorFilter_ENTRY_WIRE_SIZE = 128;

void DISCLocatorFilter_clear(PRESLocatorFilterQosProperty *property) {
    memset(property, 0, sizeof(*property));
}

int DISCLocatorFilter_writeLocator(QAVCdrStream *stream, const QAVNetioLocator *locator) {
    return QAVCdrStream_serializeLong(stream, locator->transport) &&
           QAVCdrStream_serializePrimitiveArrayNative(stream, &locator->address,
                                                      DISCLocatorFilter_ADDRESS_SIZE, QAVCdr_OCTET_KIND) &&
           QAVCdrStream_serializeUnsignedLong(stream, locator->port);
}

// The expression's characters run to its first NUL or its length, whichever comes first.
int DISCLocatorFilter_writeExpression(QAVCdrStream *stream, const PRESLocatorFilterExpression *expression) {
    if (expression->length < 0 || (expression->length > 0 && expression->buffer == NULL)) {
        return 0;
    }
    const char *text = expression->buffer != NULL ? expression->buffer : "";
    const size_t characters = expression->length > 0 ? strnlen(text, (size_t)expression->length) : 0;
    if ((int64_t)characters > (int64_t)expression->maximum) {
        return 0;
    }
    return QAVCdrStream_serializeUnsignedLong(stream, (uint32_t)characters + 1) &&
           QAVCdrStream_serializePrimitiveArrayNative(stream, text, (int32_t)characters, QAVCdr_CHAR_KIND) &&
           QAVCdrStream_serializeChar(stream, '\0');
}

int DISCLocatorFilter_writeFilter(QAVCdrStream *stream, const PRESLocatorFilter *filter) {
    const PRESLocatorQosPolicy *locators = &filter->locators;
    if (locators->count < 0 || locators->count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT ||
        !QAVCdrStream_serializeLong(stream, locators->count)) {
        return 0;
    }
    for (int32_t i = 0; i < locators->count; ++i) {
        if (!DISCLocatorFilter_writeLocator(stream, &locators->locators[i])) {
            return 0;
        }
    }
    return DISCLocatorFilter_writeExpression(stream, &filter->expression);
}

int DISCLocatorFilter_writeAll(QAVCdrStream *stream, const PRESLocatorFilterQosProperty *property) {
    const int32_t count = property->entries != NULL && property->length > 0 ? property->length : 0;
    if (!QAVCdrStream_serializeLong(stream, count)) {
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    char name[PRES_LOCATOR_FILTER_NAME_MAX_LENGTH] = "";
    if (property->filterName != NULL) {
        strncpy(name, property->filterName, sizeof(name) - 1);
        if (strnlen(property->filterName, sizeof(name)) == sizeof(name)) {
            return 0;  // a name of 256 characters or more has no room for its NUL
        }
    }
    if (!QAVCdrStream_serializeString(stream, name, PRES_LOCATOR_FILTER_NAME_MAX_LENGTH)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!DISCLocatorFilter_writeFilter(stream, &property->entries[i])) {
            return 0;
        }
    }
    return 1;
}

int DISCLocatorFilter_readLocators(QAVCdrStream *stream, PRESLocatorQosPolicy *locators) {
    uint32_t count = 0;
    if (!QAVCdrStream_deserializeUnsignedLong(stream, &count) || count > PRES_LOCATOR_QOS_POLICY_MAX_COUNT) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        QAVNetioLocator *locator = &locators->locators[i];
        QAVNetioLocator_initialize(locator);
        if (!QAVCdrStream_deserializeLong(stream, &locator->transport) ||
            !QAVCdrStream_deserializePrimitiveArrayNative(
                stream, &locator->address, DISCLocatorFilter_ADDRESS_SIZE, QAVCdr_OCTET_KIND) ||
            !QAVCdrStream_deserializeUnsignedLong(stream, &locator->port)) {
            return 0;
        }
    }
    for (uint32_t i = count; i < PRES_LOCATOR_QOS_POLICY_MAX_COUNT; ++i) {
        QAVNetioLocator_initialize(&locators->locators[i]);
        locators->locators[i].transport = VORN_TRANSPORT_CLASSID_INVALID;
    }
    locators->count = (int32_t)count;
    return 1;
}

// Lays count filters over the buffer; 0 when the buffer cannot hold them.
int DISCLocatorFilter_layOut(PRESLocatorFilterQosProperty *property, int32_t count,
                             int32_t *expressionShare) {
    const int64_t entries = (int64_t)count * (int64_t)sizeof(PRESLocatorFilter);
    const int64_t left = (int64_t)property->bufferSize - entries - PRES_LOCATOR_FILTER_NAME_MAX_LENGTH;
    if (left < 2 * (int64_t)count) {
        return 0;
    }
    property->maximum = count;
    property->entries = (PRESLocatorFilter *)property->buffer;
    property->filterName = property->buffer + entries;
    property->bufferUsed = (int32_t)(entries + PRES_LOCATOR_FILTER_NAME_MAX_LENGTH);
    *expressionShare = (int32_t)(left / count);
    return 1;
}

int DISCLocatorFilter_readAll(QAVCdrStream *stream, PRESLocatorFilterQosProperty *property, int32_t count,
                              const char *methodName) {
    int32_t share = 0;
    if (!DISCLocatorFilter_layOut(property, count, &share)) {
        DISCBuiltinValue_logTooLong(property->bufferSize, methodName);
        return 0;
    }
    int32_t used = 0;
    if (!DISCBuiltinValue_readString(stream, property->filterName, PRES_LOCATOR_FILTER_NAME_MAX_LENGTH,
                                     &used)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        PRESLocatorFilter *filter = &property->entries[i];
        memset(filter, 0, sizeof(*filter));
        char *expression = property->buffer + property->bufferUsed;
        // One octet of every share stays free, as the copies into such a buffer keep it.
        if (!DISCLocatorFilter_readLocators(stream, &filter->locators) ||
            !DISCBuiltinValue_readString(stream, expression, share - 1, &used)) {
            return 0;
        }
        filter->expression.buffer = expression;
        filter->expression.length = used;
        filter->expression.maximum = used;
        property->bufferUsed += share;
        property->length = i + 1;
    }
    return 1;
}

}  // namespace

int DISCBuiltin_serializeLocatorFilterQosProperty(void *, const void *value, QAVCdrStream *stream, int, int,
                                                  int, void *) {
    if (!DISCLocatorFilter_writeAll(stream, (const PRESLocatorFilterQosProperty *)value)) {
        DISCBuiltin_logIf(QAVLog_LEVEL_ERROR, "DISCBuiltin_serializeLocatorFilterQosProperty", &QAVLOG_ANY_s,
                          "locator filter serialization error");
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeLocatorFilterQosProperty(void *, void *value, QAVCdrStream *stream, int, int, int,
                                                    void *parameter) {
    static const char *const METHOD_NAME = "DISCBuiltin_deserializeLocatorFilterQosProperty";
    PRESLocatorFilterQosProperty *property = (PRESLocatorFilterQosProperty *)value;
    REDAFastBufferPool *pool = (REDAFastBufferPool *)parameter;
    char *held = property->buffer;
    const int32_t heldSize = property->bufferSize;
    DISCLocatorFilter_clear(property);
    int32_t size = 0;
    char *buffer = (char *)DISCBuiltinValue_takeBuffer(pool, held, heldSize, &size, METHOD_NAME);
    if (buffer == NULL) {
        return 0;
    }
    property->buffer = buffer;
    property->bufferSize = size;
    int32_t count = 0;
    if (!QAVCdrStream_deserializeLong(stream, &count)) {
        DISCBuiltinValue_returnBuffer(pool, buffer);
        DISCLocatorFilter_clear(property);
        return 0;
    }
    if (count < 1) {
        DISCBuiltinValue_returnBuffer(pool, buffer);
        DISCLocatorFilter_clear(property);
        return 1;
    }
    if (!DISCLocatorFilter_readAll(stream, property, count, METHOD_NAME)) {
        DISCBuiltinValue_returnBuffer(pool, buffer);
        DISCLocatorFilter_clear(property);
        return 0;
    }
    return 1;
}

int32_t DISCBuiltin_getLocatorFilterMaxSizeSerialized(int32_t offset, int32_t filterMaxCount,
                                                      int32_t expressionMaxLength) {
    // The filter name (a CDR string of up to 256 octets) travels once, ahead of the filters.
    const int32_t name = filterMaxCount > 0 ? 4 + PRES_LOCATOR_FILTER_NAME_MAX_LENGTH : 0;
    return (((offset + 3) & ~3) - offset) + 4 + name +
           filterMaxCount * (expressionMaxLength + DISCLocatorFilter_ENTRY_WIRE_SIZE);
}

int32_t DISCBuiltin_getLocatorFilterPoolBufferSize(int32_t filterMaxCount, int32_t expressionMaxLength) {
    return filterMaxCount * ((int32_t)sizeof(PRESLocatorFilter) + expressionMaxLength + 2) +
           PRES_LOCATOR_FILTER_NAME_MAX_LENGTH;
}
