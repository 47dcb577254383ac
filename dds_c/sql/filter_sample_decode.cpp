// Decoding a serialized sample into the filter sample layout.
//
// Samples come from remote writers. Every octet is read through the QAVCdrStream functions, which
// check it against the stream's window; counts that size a buffer are peeked on a copy of the
// stream and bounded by what is left in it before anything grows. A value the stream cannot
// supply stops the enclosing aggregate (what follows would be read out of place) and leaves the
// rest of the sample as it was; a sequence that does not decode reads as empty.
//
// A sparse value is the exception to sequential reading: each member is searched for in the
// entry list and decoded inside its own entry's window, so one bad entry costs only its member.

#include <cstring>

#include "dds_c/sql/filter_sample.h"
#include "dds_c/types/dds_log.h"
#include "wire/cdr/typecode.h"

namespace {

int DDS_SqlTypeSupport_deserializeElement(void *context, void *element, QAVCdrStream *stream, int pointer,
                                          int, void *) {
    const DDS_SqlTypeSupport_DynamicPlugin *plugin =
        static_cast<const DDS_SqlTypeSupport_DynamicPlugin *>(context);
    return plugin->deserialize(plugin, stream, static_cast<char *>(element), 0,
                               pointer ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
}

char *DDS_SqlTypeSupport_loadPointer(const char *slot) {
    char *pointer = NULL;
    memcpy(&pointer, slot, sizeof(pointer));
    return pointer;
}

// The 32-bit count that starts a string or sequence, read without moving the stream, and the
// octets that would be left after it.
bool DDS_SqlTypeSupport_peekCount(const QAVCdrStream *stream, uint32_t *count, int32_t *remainder) {
    QAVCdrStream peek = *stream;
    if (!QAVCdrStream_deserializeUnsignedLong(&peek, count)) {
        return false;
    }
    *remainder = QAVCdrStream_getRemainder(&peek);
    return true;
}

bool DDS_SqlTypeSupport_isUnionLabel(const DDS_SqlTypeSupport_DynamicPluginMember *member, int32_t value) {
    if (member->label_count == 1) {
        return member->label == value;
    }
    for (uint32_t j = 0; j < member->label_count; ++j) {
        if (member->labels[j] == value) {
            return true;
        }
    }
    return false;
}

// The discriminator's value as the label table holds it; 0 for kinds that cannot be read as one.
int32_t DDS_SqlTypeSupport_discriminatorValue(const DDS_SqlTypeSupport_DynamicPlugin *plugin, char *value) {
    for (int depth = 0; plugin->kind == DDS_TK_ALIAS && value != NULL && depth < QAVCdrTypeCode_MAX_DEPTH;
         ++depth) {
        value = plugin->pointer ? DDS_SqlTypeSupport_loadPointer(value) : value;
        plugin = plugin->contained_plugin;
    }
    int32_t result = 0;
    if (value == NULL || !DDS_SqlTypeSupport_read_discriminator(plugin->kind, value, &result)) {
        return 0;
    }
    return result;
}

// Skips entries up to and past the terminating one. False when the list does not end inside the
// window (the stream is then wherever the walk stopped).
bool DDS_SqlTypeSupport_skipSparseEntries(QAVCdrStream *stream) {
    for (;;) {
        uint16_t id = 0;
        uint16_t length = 0;
        if (!QAVCdrStream_align(stream, 2) || !QAVCdrStream_deserializeUnsignedShort(stream, &id)) {
            return false;
        }
        const bool lengthRead = QAVCdrStream_deserializeUnsignedShort(stream, &length) != 0;
        if (id == 0) {
            return true;
        }
        if (!lengthRead || !QAVCdrStream_incrementCurrentPosition(stream, length)) {
            return false;
        }
    }
}

}  // namespace

DDS_Boolean DDS_SqlTypeSupport_read_discriminator(DDS_TCKind kind, const char *value, int32_t *out) {
    switch (kind) {
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET: {
            uint8_t octet = 0;
            memcpy(&octet, value, 1);
            *out = octet;
            return DDS_BOOLEAN_TRUE;
        }
        case DDS_TK_SHORT: {
            int16_t number = 0;
            memcpy(&number, value, 2);
            *out = number;
            return DDS_BOOLEAN_TRUE;
        }
        case DDS_TK_USHORT: {
            uint16_t number = 0;
            memcpy(&number, value, 2);
            *out = number;
            return DDS_BOOLEAN_TRUE;
        }
        case DDS_TK_LONG:
        case DDS_TK_ULONG:
        case DDS_TK_ENUM:
        case DDS_TK_WCHAR:
            memcpy(out, value, 4);
            return DDS_BOOLEAN_TRUE;
        default:
            return DDS_BOOLEAN_FALSE;
    }
}

// ---- primitives: align to the value's size, read only when it is all there ----

DDS_Boolean DDS_SqlTypeSupport_deserialize_1Byte(const DDS_SqlTypeSupport_DynamicPlugin *,
                                                 QAVCdrStream *stream, char *base, uint32_t offset,
                                                 DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    uint8_t octet = 0;
    if (value == NULL || !QAVCdrStream_deserializeOctet(stream, &octet)) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(value, &octet, 1);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_2Byte(const DDS_SqlTypeSupport_DynamicPlugin *,
                                                 QAVCdrStream *stream, char *base, uint32_t offset,
                                                 DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    uint16_t number = 0;
    if (value == NULL || !QAVCdrStream_deserializeUnsignedShort(stream, &number)) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(value, &number, 2);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_4Byte(const DDS_SqlTypeSupport_DynamicPlugin *,
                                                 QAVCdrStream *stream, char *base, uint32_t offset,
                                                 DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    uint32_t number = 0;
    if (value == NULL || !QAVCdrStream_deserializeUnsignedLong(stream, &number)) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(value, &number, 4);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_8Byte(const DDS_SqlTypeSupport_DynamicPlugin *,
                                                 QAVCdrStream *stream, char *base, uint32_t offset,
                                                 DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL || !QAVCdrStream_align(stream, 8) || !QAVCdrStream_checkSize(stream, 8)) {
        return DDS_BOOLEAN_FALSE;
    }
    unsigned char octets[8];
    QAVCdrStream_deserializeLongLong(stream, octets);
    memcpy(value, octets, 8);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_16Byte(const DDS_SqlTypeSupport_DynamicPlugin *,
                                                  QAVCdrStream *stream, char *base, uint32_t offset,
                                                  DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    unsigned char octets[16];
    if (value == NULL || !QAVCdrStream_deserializePrimitive(stream, octets, QAVCdr_LONG_DOUBLE_KIND)) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(value, octets, 16);
    return DDS_BOOLEAN_TRUE;
}

// ---- strings ----

DDS_Boolean DDS_SqlTypeSupport_deserialize_String(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                  QAVCdrStream *stream, char *base, uint32_t offset,
                                                  DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    char *text = value != NULL ? DDS_SqlTypeSupport_loadPointer(value) : NULL;
    if (text == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    text[0] = '\0';
    uint32_t length = 0;
    int32_t remainder = 0;
    if (!DDS_SqlTypeSupport_peekCount(stream, &length, &remainder)) {
        return DDS_BOOLEAN_FALSE;
    }
    // An unbounded string grows to the sample's, never beyond what the stream still holds.
    if (plugin->bound == 0 && length <= (uint32_t)remainder &&
        length > DDS_SqlTypeSupport_get_string_capacity(text) &&
        DDS_SqlTypeSupport_reserve_string(value, length, 1)) {
        text = DDS_SqlTypeSupport_loadPointer(value);
    }
    const uint32_t capacity =
        plugin->bound == 0 ? DDS_SqlTypeSupport_get_string_capacity(text) : plugin->bound + 1;
    return QAVCdrStream_deserializeString(stream, text, capacity) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_Wstring(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                   QAVCdrStream *stream, char *base, uint32_t offset,
                                                   DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    char *text = value != NULL ? DDS_SqlTypeSupport_loadPointer(value) : NULL;
    if (text == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    const uint32_t terminator = 0;
    memcpy(text, &terminator, 4);
    uint32_t count = 0;
    int32_t remainder = 0;
    if (!DDS_SqlTypeSupport_peekCount(stream, &count, &remainder)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (plugin->bound == 0 && (uint64_t)count * 4 <= (uint64_t)remainder &&
        count + 1 > DDS_SqlTypeSupport_get_string_capacity(text) &&
        DDS_SqlTypeSupport_reserve_string(value, count + 1, 4)) {
        text = DDS_SqlTypeSupport_loadPointer(value);
    }
    // The block always keeps one unit beyond what is read: the terminator the wire may omit.
    const uint32_t readable = DDS_SqlTypeSupport_get_string_capacity(text) - 1;
    if (!QAVCdrStream_deserializeLongArray(stream, text, readable)) {
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(text + (size_t)count * 4, &terminator, 4);
    return DDS_BOOLEAN_TRUE;
}

// ---- aggregates ----

DDS_Boolean DDS_SqlTypeSupport_deserialize_Struct(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                  QAVCdrStream *stream, char *base, uint32_t offset,
                                                  DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_SqlTypeSupport_DynamicPlugin *basePlugin = plugin->base_plugin;
    if (basePlugin != NULL && !basePlugin->deserialize(basePlugin, stream, value, 0, DDS_BOOLEAN_FALSE)) {
        return DDS_BOOLEAN_FALSE;
    }
    for (uint32_t i = 0; i < plugin->member_count; ++i) {
        const DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[i];
        if (!member->type_plugin->deserialize(member->type_plugin, stream, value, member->offset,
                                              member->pointer)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_Union(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                 QAVCdrStream *stream, char *base, uint32_t offset,
                                                 DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    const DDS_SqlTypeSupport_DynamicPlugin *discriminator = plugin->discriminator_plugin;
    if (value == NULL || !discriminator->deserialize(discriminator, stream, value, 0, DDS_BOOLEAN_FALSE)) {
        return DDS_BOOLEAN_FALSE;
    }
    const int32_t label = DDS_SqlTypeSupport_discriminatorValue(discriminator, value);
    int32_t selected = plugin->default_index;
    for (uint32_t i = 0; i < plugin->member_count; ++i) {
        if (DDS_SqlTypeSupport_isUnionLabel(&plugin->members[i], label)) {
            selected = (int32_t)i;
            break;
        }
    }
    // Only the selected member is on the wire; the others keep what they held.
    if (selected < 0) {
        return DDS_BOOLEAN_TRUE;
    }
    const DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[selected];
    return member->type_plugin->deserialize(member->type_plugin, stream, value, member->offset,
                                            member->pointer);
}

DDS_Boolean DDS_SqlTypeSupport_find_sparse_member(QAVCdrStream *stream, uint16_t member_id,
                                                  uint16_t *length) {
    if (member_id == 0) {
        return DDS_BOOLEAN_FALSE;  // the id that ends the list
    }
    for (;;) {
        uint16_t id = 0;
        uint16_t octets = 0;
        if (!QAVCdrStream_align(stream, 2) || !QAVCdrStream_deserializeUnsignedShort(stream, &id) ||
            id == 0 || !QAVCdrStream_deserializeUnsignedShort(stream, &octets)) {
            return DDS_BOOLEAN_FALSE;
        }
        if (id == member_id) {
            if (!QAVCdrStream_checkSize(stream, octets)) {
                return DDS_BOOLEAN_FALSE;  // a length past the window: the entry is not there
            }
            *length = octets;
            return DDS_BOOLEAN_TRUE;
        }
        if (!QAVCdrStream_incrementCurrentPosition(stream, octets)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_Sparse(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                  QAVCdrStream *stream, char *base, uint32_t offset,
                                                  DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    // Every search starts at the first entry: a base's members are in the same list.
    char *const list = stream->currentPosition;
    if (plugin->base_plugin != NULL) {
        plugin->base_plugin->deserialize(plugin->base_plugin, stream, value, 0, DDS_BOOLEAN_FALSE);
        QAVCdrStream_setCurrentPositionOffset(stream, (int32_t)(list - stream->buffer));
    }
    for (uint32_t i = 0; i < plugin->member_count; ++i) {
        const DDS_SqlTypeSupport_DynamicPluginMember *member = &plugin->members[i];
        QAVCdrStream entry = *stream;
        uint16_t length = 0;
        if (!DDS_SqlTypeSupport_find_sparse_member(&entry, (uint16_t)member->member_id, &length)) {
            DDSLog_sqlError("DDS_SqlTypeSupport_deserialize_Sparse", &DDS_LOG_FAILURE_s,
                            "CAN'T FIND MEMBER ID!!!!");
            continue;
        }
        // The member's data is its own stream: alignment from its first octet, end at its length.
        QAVCdrStream data = entry;
        QAVCdrStream_setBuffer(&data, entry.currentPosition, length);
        member->type_plugin->deserialize(member->type_plugin, &data, value, member->offset, member->pointer);
    }
    return DDS_SqlTypeSupport_skipSparseEntries(stream) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- collections ----

DDS_Boolean DDS_SqlTypeSupport_deserialize_Sequence(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                    QAVCdrStream *stream, char *base, uint32_t offset,
                                                    DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Sequence *sequence = reinterpret_cast<DDS_Sequence *>(value);
    sequence->length = 0;
    uint32_t count = 0;
    int32_t remainder = 0;
    if (!DDS_SqlTypeSupport_peekCount(stream, &count, &remainder)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Every element takes at least one octet on the wire, so a count above the octets left is a
    // lie that must not size a buffer.
    if (plugin->bound == 0 && count > (uint32_t)sequence->maximum && count <= (uint32_t)remainder) {
        DDS_SqlTypeSupport_reserve_sequence(plugin, sequence, count);
    }
    uint32_t length = 0;
    const DDS_SqlTypeSupport_DynamicPlugin *element = plugin->element_plugin;
    if (!QAVCdrStream_deserializeNonPrimitiveSequence(
            stream, sequence->contiguous_buffer, &length, (uint32_t)sequence->maximum, (int32_t)element->size,
            DDS_SqlTypeSupport_deserializeElement, 0, 0,
            const_cast<DDS_SqlTypeSupport_DynamicPlugin *>(element), NULL)) {
        return DDS_BOOLEAN_FALSE;
    }
    sequence->length = (DDS_Long)length;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_Array(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                 QAVCdrStream *stream, char *base, uint32_t offset,
                                                 DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_SqlTypeSupport_DynamicPlugin *element = plugin->contained_plugin;
    const int32_t stride = (int32_t)(plugin->pointer ? DDS_SQLTYPESUPPORT_POINTER_SIZE : element->size);
    return QAVCdrStream_forEachArrayElement(stream, value, (int32_t)plugin->element_count, stride,
                                            DDS_SqlTypeSupport_deserializeElement, plugin->pointer, 0,
                                            const_cast<DDS_SqlTypeSupport_DynamicPlugin *>(element), NULL)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_SqlTypeSupport_deserialize_Alias(const DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                 QAVCdrStream *stream, char *base, uint32_t offset,
                                                 DDS_Boolean pointer) {
    char *value = DDS_SqlTypeSupport_resolve_value(base, offset, pointer);
    if (value == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    return plugin->contained_plugin->deserialize(plugin->contained_plugin, stream, value, 0, plugin->pointer);
}
