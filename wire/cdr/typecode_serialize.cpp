// Writing type codes in serialized form, and the sizes that go into its length fields.
//
// One layout per kind (body, member, alternative) is written once, as a template over
// a sink: the sizer follows it counting octets from an offset, the writer follows it
// into a stream. So the lengths written ahead of a body, member or alternative are
// exactly what the writer then produces, for the offset it produces it at; a writer
// that ends elsewhere fails instead of leaving a length that lies.
//
// Offsets are measured from the stream's alignment origin. Every field aligns to at
// most 4 and every type code starts on a multiple of 4, so a body's layout depends
// only on where its type code starts modulo 4: a serialized type code can be copied
// as it is into any 4-aligned place, whatever stream it lands in, and keeps its own
// byte order there.
//
// Native records are local and trusted, but a record may still point back at itself:
// every walk stops at QAVCdrTypeCode_MAX_DEPTH levels of nesting.

#include <cstring>

#include "wire/cdr/typecode.h"
#include "wire/cdr/typecode_internal.h"

namespace {

// Nothing larger can be announced by a 16-bit body length.
constexpr int64_t QAVCdrTypeCode_LARGEST_TOTAL_SIZE =
    (int64_t)QAVCdrTypeCode_MAX_BODY_LENGTH + QAVCdrTypeCode_HEADER_SIZE;

// The alignment must be a power of two for the mask to work. With alignment 4, offset 5 gives (5 +
// 3) & ~3 = 8, and offset 8 stays 8.
int64_t QAVCdrTypeCode_alignOffset(int64_t offset, int64_t alignment) {
    return (offset + alignment - 1) & ~(alignment - 1);
}

// The sizers have to start from this offset and not from a buffer position, because padding
// follows the alignment origin.
int64_t QAVCdrTypeCode_originOffset(const QAVCdrStream *stream) {
    return stream->currentPosition - stream->alignmentOrigin;
}

// A sink offers octet, u16, u32, string, sequence32, typeCode, member and alternative, each
// returning 0 to stop the walk. The && chains rely on that, and their order is the wire order. The
// depth passed in is the level of typeCode itself, 1 for the outermost.
template <class Sink>
int QAVCdrTypeCode_layoutBody(Sink &sink, const DDS_TypeCode *typeCode, int depth);
template <class Sink>
int QAVCdrTypeCode_layoutMember(Sink &sink, const DDS_TypeCode *typeCode, uint32_t memberIndex, int depth);
template <class Sink>
int QAVCdrTypeCode_layoutAlternative(Sink &sink, const DDS_TypeCode *typeCode, uint32_t memberIndex,
                                     uint32_t alternativeIndex, int depth);

// Counts the octets of a layout from a starting offset. Gives up once the count
// passes what a type code can hold, so a huge native record costs little.
class QAVCdrTypeCodeSizer {
public:
    // The starting offset matters because padding depends on it: a u32 counted from offset 6 takes
    // 6 octets, 2 of padding and 4 of value, but only 4 from offset 8.
    explicit QAVCdrTypeCodeSizer(int64_t offset) : start_(offset), offset_(offset) {}

    int octet(uint8_t) { return advance(1, 1); }
    int u16(uint16_t) { return advance(2, 2); }
    int u32(uint32_t) { return advance(4, 4); }
    // A null text counts as the length field alone, while an empty one also counts its terminator.
    // The writer's string() makes the same distinction, and the two must stay in step.
    int string(const char *text) { return advance(4, 4) && advance(1, text != NULL ? strlen(text) + 1 : 0); }
    // The count is widened before the multiplication, so a large 32-bit count cannot wrap to a
    // small size and slip past the limit in advance().
    int sequence32(const void *, uint32_t count) { return advance(4, 4) && advance(1, 4 * (int64_t)count); }
    int typeCode(const QAVCdrTypeCode *typeCode, int depth);
    // The fields are counted in this same sizer, so their padding follows from the true offset
    // behind the 2-octet length field.
    int member(const DDS_TypeCode *typeCode, uint32_t memberIndex, int depth) {
        return advance(2, 2) && QAVCdrTypeCode_layoutMember(*this, typeCode, memberIndex, depth);
    }
    int alternative(const DDS_TypeCode *typeCode, uint32_t memberIndex, uint32_t alternativeIndex,
                    int depth) {
        return advance(2, 2) &&
               QAVCdrTypeCode_layoutAlternative(*this, typeCode, memberIndex, alternativeIndex, depth);
    }

    int64_t size() const { return offset_ - start_; }

private:
    // The offset moves even when the result is 0, so a caller has to stop on failure. The bound
    // leaves room for a header on top of the largest body; checkedSize() applies the tighter limit
    // for a length field.
    int advance(int64_t alignment, int64_t count) {
        offset_ = QAVCdrTypeCode_alignOffset(offset_, alignment) + count;
        return size() <= QAVCdrTypeCode_LARGEST_TOTAL_SIZE;
    }

    int64_t start_;
    int64_t offset_;
};

// -1 when the layout cannot be followed or does not fit a 16-bit length.
int32_t QAVCdrTypeCode_checkedSize(int ok, const QAVCdrTypeCodeSizer &sizer) {
    if (!ok || sizer.size() > QAVCdrTypeCode_MAX_BODY_LENGTH) {
        return -1;
    }
    return (int32_t)sizer.size();
}

// The offset is that of the first body octet, behind the kind word and the length field. For a
// native string type code starting at 0, the body starts at 6, its u32 is aligned to 8 and ends at
// 12, so the size is 6. A serialized type code already carries its length, so the offset plays no
// part.
int32_t QAVCdrTypeCode_bodySize(int64_t offset, const QAVCdrTypeCode *typeCode, int depth) {
    if (QAVCdrTypeCode_isSerialized(typeCode)) {
        return QAVCdrTypeCode_readBodyLength(typeCode);
    }
    QAVCdrTypeCodeSizer sizer(offset);
    return QAVCdrTypeCode_checkedSize(QAVCdrTypeCode_layoutBody(sizer, typeCode, depth), sizer);
}

int32_t QAVCdrTypeCode_memberSize(int64_t offset, const DDS_TypeCode *typeCode, uint32_t memberIndex,
                                  int depth) {
    QAVCdrTypeCodeSizer sizer(offset);
    return QAVCdrTypeCode_checkedSize(QAVCdrTypeCode_layoutMember(sizer, typeCode, memberIndex, depth),
                                      sizer);
}

int32_t QAVCdrTypeCode_alternativeSize(int64_t offset, const DDS_TypeCode *typeCode, uint32_t memberIndex,
                                       uint32_t alternativeIndex, int depth) {
    QAVCdrTypeCodeSizer sizer(offset);
    return QAVCdrTypeCode_checkedSize(
        QAVCdrTypeCode_layoutAlternative(sizer, typeCode, memberIndex, alternativeIndex, depth), sizer);
}

// The header is counted first, so offset_ stands at the start of the nested body when bodySize()
// is called. That call uses a sizer of its own, which holds the nested body to its own 16-bit
// length. The depth test comes before any descent and is what ends a walk through a record that
// points at itself.
int QAVCdrTypeCodeSizer::typeCode(const QAVCdrTypeCode *typeCode, int depth) {
    if (typeCode == NULL || depth > QAVCdrTypeCode_MAX_DEPTH || !advance(4, QAVCdrTypeCode_HEADER_SIZE)) {
        return 0;
    }
    const int32_t bodySize = QAVCdrTypeCode_bodySize(offset_, typeCode, depth);
    return bodySize >= 0 && advance(1, bodySize);
}

int QAVCdrTypeCode_write(QAVCdrStream *stream, const QAVCdrTypeCode *typeCode, int32_t maximumSize,
                         int depth);

// Writes a layout into a stream; nested type codes are checked against the same
// maximum size as the outermost one.
class QAVCdrTypeCodeWriter {
public:
    // The maximum is applied to each type code from its own start; it is not a budget that shrinks
    // as octets are written.
    QAVCdrTypeCodeWriter(QAVCdrStream *stream, int32_t maximumSize)
        : stream_(stream), maximumSize_(maximumSize) {}

    int octet(uint8_t value) { return QAVCdrStream_serializeOctet(stream_, value); }
    int u16(uint16_t value) { return QAVCdrStream_serializeUnsignedShort(stream_, value); }
    int u32(uint32_t value) { return QAVCdrStream_serializeUnsignedLong(stream_, value); }
    // The length includes the terminator, and a null text is passed on with length 0. The range
    // test precedes the cast, so a longer text fails instead of being cut to 32 bits.
    int string(const char *text) {
        const size_t length = text != NULL ? strlen(text) + 1 : 0;
        return length <= UINT32_MAX && QAVCdrStream_serializeString(stream_, text, (uint32_t)length);
    }
    int sequence32(const void *values, uint32_t count) {
        return QAVCdrStream_serializePrimitiveSequence(stream_, values, count, count,
                                                       QAVCdr_UNSIGNED_LONG_KIND);
    }
    int typeCode(const QAVCdrTypeCode *typeCode, int depth) {
        return QAVCdrTypeCode_write(stream_, typeCode, maximumSize_, depth);
    }
    // Aligning first makes the position the exact place of the length field. Without it, u16()
    // could insert padding, and both the offset given to the sizer and the fields pointer would be
    // wrong.
    int member(const DDS_TypeCode *typeCode, uint32_t memberIndex, int depth) {
        if (!QAVCdrStream_alignClearing(stream_, 2)) {
            return 0;
        }
        // The + 2 steps over the length field that is about to be written. With that field at
        // offset 10 the fields start at 12 and the name's length needs no padding; with it at 12
        // they start at 14 and 2 octets of padding become part of the member's length.
        const int32_t length =
            QAVCdrTypeCode_memberSize(QAVCdrTypeCode_originOffset(stream_) + 2, typeCode, memberIndex, depth);
        const char *fields = stream_->currentPosition + 2;
        // The sign test must come before the cast, since -1 would otherwise be written as 65535.
        return length >= 0 && u16((uint16_t)length) &&
               QAVCdrTypeCode_layoutMember(*this, typeCode, memberIndex, depth) && wroteSince(fields, length);
    }
    // Works as member() does: align, measure from behind the length field, write the length, then
    // write the fields and compare.
    int alternative(const DDS_TypeCode *typeCode, uint32_t memberIndex, uint32_t alternativeIndex,
                    int depth) {
        if (!QAVCdrStream_alignClearing(stream_, 2)) {
            return 0;
        }
        const int32_t length = QAVCdrTypeCode_alternativeSize(QAVCdrTypeCode_originOffset(stream_) + 2,
                                                              typeCode, memberIndex, alternativeIndex, depth);
        const char *fields = stream_->currentPosition + 2;
        return length >= 0 && u16((uint16_t)length) &&
               QAVCdrTypeCode_layoutAlternative(*this, typeCode, memberIndex, alternativeIndex, depth) &&
               wroteSince(fields, length);
    }
    // The octets written after a length field are what it announced.
    int wroteSince(const char *fields, int32_t length) const {
        return stream_->currentPosition - fields == length;
    }

private:
    QAVCdrStream *stream_;
    int32_t maximumSize_;
};

// The members get depth and not depth + 1, because layoutMember() adds the level itself when it
// reaches a member's type. A null array is accepted only with a count of 0.
template <class Sink>
int QAVCdrTypeCode_layoutMembers(Sink &sink, const DDS_TypeCode *typeCode, int depth) {
    if (!sink.u32(typeCode->member_count)) {
        return 0;
    }
    if (typeCode->member_count > 0 && typeCode->members == NULL) {
        return 0;
    }
    for (uint32_t i = 0; i < typeCode->member_count; ++i) {
        if (!sink.member(typeCode, i, depth)) {
            return 0;
        }
    }
    return 1;
}

// A single dimension is kept in the length field of the record and goes out as a sequence of one,
// so both forms look alike on the wire. A count of 0 gives an empty sequence, whatever the
// dimensions pointer is.
template <class Sink>
int QAVCdrTypeCode_layoutDimensions(Sink &sink, const DDS_TypeCode *typeCode) {
    if (typeCode->dimension_count == 1) {
        return sink.sequence32(&typeCode->length, 1);
    }
    if (typeCode->dimension_count > 1 && typeCode->dimensions == NULL) {
        return 0;
    }
    return sink.sequence32(typeCode->dimensions, typeCode->dimension_count);
}

// Content types are one level deeper than the record that holds them. Where a kind has a content
// type, a null pointer fails in the sink's typeCode(), whereas a DDS_TK_NULL record is accepted
// and adds a header with an empty body.
template <class Sink>
int QAVCdrTypeCode_layoutBody(Sink &sink, const DDS_TypeCode *typeCode, int depth) {
    const int inner = depth + 1;
    switch (QAVCdrTypeCode_getNativeKind(typeCode)) {
        case DDS_TK_NULL:
        case DDS_TK_SHORT:
        case DDS_TK_LONG:
        case DDS_TK_USHORT:
        case DDS_TK_ULONG:
        case DDS_TK_FLOAT:
        case DDS_TK_DOUBLE:
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET:
        case DDS_TK_LONGLONG:
        case DDS_TK_ULONGLONG:
        case DDS_TK_LONGDOUBLE:
        case DDS_TK_WCHAR:
            // These kinds are told completely by the kind word, so the body is empty and its
            // length is 0.
            return 1;
        case DDS_TK_STRING:
        case DDS_TK_WSTRING:
            return sink.u32(typeCode->length);
        case DDS_TK_SEQUENCE:
            return sink.u32(typeCode->length) && sink.typeCode(typeCode->content_type, inner);
        case DDS_TK_ARRAY:
            return QAVCdrTypeCode_layoutDimensions(sink, typeCode) &&
                   sink.typeCode(typeCode->content_type, inner);
        case DDS_TK_ALIAS:
            return sink.string(typeCode->name) && sink.octet(typeCode->is_pointer) &&
                   sink.typeCode(typeCode->content_type, inner);
        case DDS_TK_STRUCT:
        case DDS_TK_ENUM:
            return sink.string(typeCode->name) && QAVCdrTypeCode_layoutMembers(sink, typeCode, depth);
        case DDS_TK_UNION:
            // The cast keeps the bit pattern of a negative index: -1 goes out as 0xFFFFFFFF.
            return sink.string(typeCode->name) && sink.u32((uint32_t)typeCode->default_index) &&
                   sink.typeCode(typeCode->content_type, inner) &&
                   QAVCdrTypeCode_layoutMembers(sink, typeCode, depth);
        case DDS_TK_VALUE:
        case DDS_TK_SPARSE:
            return sink.string(typeCode->name) && sink.u16((uint16_t)typeCode->type_modifier) &&
                   sink.typeCode(typeCode->content_type, inner) &&
                   QAVCdrTypeCode_layoutMembers(sink, typeCode, depth);
        default:
            return 0;  // no layout is known for it
    }
}

// Follows the same scheme as the dimensions: one label comes from the member itself, several from
// the array, and the wire form is a sequence in both cases.
template <class Sink>
int QAVCdrTypeCode_layoutLabels(Sink &sink, const DDS_TypeCodeMember *member) {
    if (member->label_count == 1) {
        return sink.sequence32(&member->label, 1);
    }
    if (member->label_count > 1 && member->labels == NULL) {
        return 0;
    }
    return sink.sequence32(member->labels, member->label_count);
}

// memberIndex has to be below member_count, as it is in the loop of layoutMembers(). The null test
// is repeated here because the member size and serialize functions come in without passing through
// that loop.
template <class Sink>
int QAVCdrTypeCode_layoutMember(Sink &sink, const DDS_TypeCode *typeCode, uint32_t memberIndex, int depth) {
    if (typeCode->members == NULL) {
        return 0;
    }
    const DDS_TypeCodeMember *member = &typeCode->members[memberIndex];
    const uint32_t kind = QAVCdrTypeCode_getNativeKind(typeCode);
    const int inner = depth + 1;
    switch (kind) {
        case DDS_TK_STRUCT:
        case DDS_TK_VALUE:
            // For a member "x" of a type with an empty body and fields starting at 12, the name
            // ends at 18, the pointer octet at 19, bits at 22, flags at 23, and the type code runs
            // from 24 to 30: 18 octets. Starting at 14, the same member takes 20, which is why a
            // member's length cannot be reused at another offset. Only DDS_TK_VALUE adds the
            // visibility.
            return sink.string(member->name) && sink.octet(member->is_pointer) &&
                   sink.u16((uint16_t)member->bits) && sink.octet(member->flags) &&
                   (kind != DDS_TK_VALUE || sink.u16((uint16_t)member->visibility)) &&
                   sink.typeCode(member->type, inner);
        case DDS_TK_UNION:
            return sink.string(member->name) && sink.octet(member->is_pointer) &&
                   QAVCdrTypeCode_layoutLabels(sink, member) && sink.typeCode(member->type, inner);
        case DDS_TK_ENUM:
            // An enum member has no type code, so the recursion ends here.
            return sink.string(member->name) && sink.u32((uint32_t)member->ordinal);
        case DDS_TK_SPARSE:
            // A sparse member has no type of its own in this layout; the types sit in its
            // alternatives, each behind its own length field. The count is written as 16 bits,
            // ahead of them.
            if (!(sink.string(member->name) && sink.octet(member->flags) &&
                  sink.u16((uint16_t)member->visibility) && sink.u16(member->representation_count))) {
                return 0;
            }
            for (uint32_t j = 0; j < member->representation_count; ++j) {
                if (!sink.alternative(typeCode, memberIndex, j, depth)) {
                    return 0;
                }
            }
            return 1;
        default:
            return 0;
    }
}

template <class Sink>
int QAVCdrTypeCode_layoutAlternative(Sink &sink, const DDS_TypeCode *typeCode, uint32_t memberIndex,
                                     uint32_t alternativeIndex, int depth) {
    QAVCdrTypeCodeAlternative alternative;
    // The lookup has to stay ahead of the sink calls: it fills alternative, and the && chain keeps
    // the fields from being read when it fails.
    return typeCode->members != NULL &&
           QAVCdrTypeCode_getNativeAlternative(&typeCode->members[memberIndex], alternativeIndex,
                                               &alternative) &&
           sink.u16(alternative.id) && sink.octet(alternative.isPointer) &&
           sink.u16((uint16_t)alternative.bits) && sink.typeCode(alternative.type, depth + 1);
}

// A serialized type code, as it is, into any 4-aligned place.
int QAVCdrTypeCode_copySerialized(QAVCdrStream *stream, const QAVCdrTypeCode *typeCode, int64_t padding,
                                  int32_t maximumSize) {
    const int32_t totalSize = QAVCdrTypeCode_getStreamLength(typeCode);
    // The placeholder that stands for no type code at all.
    if (QAVCdrTypeCode_readKindWord(typeCode) == 0xFFFFFFFF && totalSize == QAVCdrTypeCode_HEADER_SIZE) {
        return 0;
    }
    // The alignment padding counts towards the maximum: 2 octets of padding and a total size of 12
    // do not fit a maximum of 12. The space in the stream is checked separately, before the copy.
    if (padding + totalSize > maximumSize || !QAVCdrStream_checkSize(stream, totalSize)) {
        return 0;
    }
    memcpy(stream->currentPosition, typeCode, (size_t)totalSize);
    stream->currentPosition += totalSize;
    return 1;
}

// Writes the kind word, the body length and the body. Each nested type code comes back here
// through the writer's typeCode(), and its body is measured again for its own length field. A
// failure can leave octets already written and the position moved, so a caller must not go on from
// there.
int QAVCdrTypeCode_write(QAVCdrStream *stream, const QAVCdrTypeCode *typeCode, int32_t maximumSize,
                         int depth) {
    if (typeCode == NULL || depth > QAVCdrTypeCode_MAX_DEPTH) {
        return 0;
    }
    // Taken before the alignment, so that the padding is included when the size is compared with
    // maximumSize.
    const char *start = stream->currentPosition;
    if (!QAVCdrStream_alignClearing(stream, 4)) {
        return 0;
    }
    if (QAVCdrTypeCode_isSerialized(typeCode)) {
        return QAVCdrTypeCode_copySerialized(stream, typeCode, stream->currentPosition - start, maximumSize);
    }
    // The flag marks the result as serialized. Any flag bits of the native record were dropped by
    // getNativeKind() and do not reach the stream.
    const uint32_t kindWord = QAVCdrTypeCode_getNativeKind(typeCode) | QAVCdrTypeCode_SERIALIZED_KIND_FLAG;
    if (!QAVCdrStream_serializeUnsignedLong(stream, kindWord)) {
        return 0;
    }
    const int32_t bodyLength =
        QAVCdrTypeCode_bodySize(QAVCdrTypeCode_originOffset(stream) + 2, typeCode, depth);
    // Checked before the length or any of the body is written. The sum is padding, kind word,
    // length field and body: without padding, a body of 6 gives 4 + 2 + 6 = 12.
    if (bodyLength < 0 || (stream->currentPosition - start) + 2 + bodyLength > maximumSize) {
        return 0;
    }
    QAVCdrTypeCodeWriter writer(stream, maximumSize);
    const char *body = stream->currentPosition + 2;  // the length field is 2-aligned behind the kind word
    return writer.u16((uint16_t)bodyLength) && QAVCdrTypeCode_layoutBody(writer, typeCode, depth) &&
           writer.wroteSince(body, bodyLength);
}

}  // namespace

// The offset is where the body starts, not the type code. Depth 1 is the level that write() is
// entered with, so sizing and writing reach the depth limit at the same record.
int32_t QAVCdrTypeCode_getBodySerializedSize(int32_t offset, const QAVCdrTypeCode *typeCode) {
    return typeCode != NULL ? QAVCdrTypeCode_bodySize(offset, typeCode, 1) : -1;
}

// The result leaves out the member's own length field, and the offset is the one behind that
// field. Serialized type codes give -1, as the layout can only be followed through a native
// record.
int32_t QAVCdrTypeCode_getMemberSerializedSize(int32_t offset, const QAVCdrTypeCode *typeCode,
                                               uint32_t memberIndex) {
    if (typeCode == NULL || QAVCdrTypeCode_isSerialized(typeCode)) {
        return -1;
    }
    return QAVCdrTypeCode_memberSize(offset, typeCode, memberIndex, 1);
}

int32_t QAVCdrTypeCode_getAlternativeSerializedSize(int32_t offset, const QAVCdrTypeCode *typeCode,
                                                    uint32_t memberIndex, uint32_t alternativeIndex) {
    if (typeCode == NULL || QAVCdrTypeCode_isSerialized(typeCode)) {
        return -1;
    }
    return QAVCdrTypeCode_alternativeSize(offset, typeCode, memberIndex, alternativeIndex, 1);
}

// parameter points to an int32_t holding the maximum size. The value may be native or serialized,
// and a null one is turned down by write().
int QAVCdrTypeCode_serializeTypeCode(void *, const void *value, QAVCdrStream *stream, int, int, int,
                                     void *parameter) {
    if (parameter == NULL || stream == NULL) {
        return 0;
    }
    const int32_t maximumSize = *static_cast<const int32_t *>(parameter);
    return QAVCdrTypeCode_write(stream, static_cast<const QAVCdrTypeCode *>(value), maximumSize, 1);
}

// Writes only the member's fields, without the length field in front that the writer's member()
// adds. The maximum is applied to the type codes inside the member, not to the member as a whole.
int QAVCdrTypeCode_serializeMember(void *, const QAVCdrTypeCode *typeCode, QAVCdrStream *stream,
                                   uint32_t memberIndex, int, int, int, const int32_t *maximumSize) {
    if (typeCode == NULL || stream == NULL || maximumSize == NULL || QAVCdrTypeCode_isSerialized(typeCode)) {
        return 0;
    }
    QAVCdrTypeCodeWriter writer(stream, *maximumSize);
    return QAVCdrTypeCode_layoutMember(writer, typeCode, memberIndex, 1);
}

// As with serializeMember(), the length field in front is not written here. An index that the
// member has no alternative for fails before anything is written.
int QAVCdrTypeCode_serializeMemberAlternative(void *, const QAVCdrTypeCode *typeCode, QAVCdrStream *stream,
                                              uint32_t memberIndex, uint32_t alternativeIndex, int, int, int,
                                              const int32_t *maximumSize) {
    if (typeCode == NULL || stream == NULL || maximumSize == NULL || QAVCdrTypeCode_isSerialized(typeCode)) {
        return 0;
    }
    QAVCdrTypeCodeWriter writer(stream, *maximumSize);
    return QAVCdrTypeCode_layoutAlternative(writer, typeCode, memberIndex, alternativeIndex, 1);
}
