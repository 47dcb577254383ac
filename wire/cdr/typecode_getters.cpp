// Getters that answer the same question for a native record and for a serialized
// type code of either byte order.
//
// A serialized answer is found by opening a stream on the type code and reading the
// fields that precede it in the format: the type's head (name and the fields before
// the members) or one member's fields. Nothing recurses: embedded type codes are
// skipped by their body lengths and handed out only after their header was checked
// against the window of the type code around them. Member fields that a kind's
// format does not carry are answered as a native record of that kind holds them
// (no flags and no bits for union and enum members, no pointer flag for
// enumerators), or not at all when the record may hold anything there.

#include <cstddef>

#include "wire/cdr/typecode.h"
#include "wire/cdr/typecode_internal.h"

namespace {

// Strips the serialized flag in bit 31 and keeps the kind beneath it: a kind word of 0x8000000A
// gives kind 0xA. It is applied to the word after the stream has put it into host order, so it
// serves both byte orders.
constexpr uint32_t QAVCdrTypeCode_KIND_MASK = 0x7FFFFFFF;

// The fields before the members (or the whole body of a simple kind), as the
// serialized form holds them.
struct QAVCdrTypeCodeHead {
    // Decides which of the fields below were read; the others keep the zero or NULL they were
    // initialized with.
    uint32_t kind;
    // Points into the serialized block, so it lives no longer than the block. NULL stands both for
    // an absent name and for a kind that has none.
    const char *name;
    uint8_t aliasPointer;
    int32_t defaultIndex;
    int16_t typeModifier;
    // One slot for four roles, since a kind has at most one type code in its head. Getters must
    // test kind before returning it, or an alias would answer a question about a union's
    // discriminator.
    QAVCdrTypeCode *innerType;  // element, original, discriminator or base type
    // Also 0 for kinds without members, so a caller has to consult QAVCdrTypeCode_hasMemberCount
    // to tell an empty struct from a string.
    uint32_t memberCount;
};

// One member's fields as the serialized form holds them.
struct QAVCdrTypeCodeMemberFields {
    // The kind of the type that holds the member, not of the member's own type. It selects which
    // of the fields below carry an answer.
    uint32_t enclosingKind;
    const char *name;
    uint8_t isPointer;
    int16_t bits;
    uint8_t flags;
    int16_t visibility;
    // Read for enumerators only; a 0 here under another kind is the initial value, not an ordinal.
    int32_t ordinal;
    // As received. QAVCdrTypeCode_readMember reports success only if this many labels fit into the
    // member's window.
    uint32_t labelCount;
    QAVCdrStream labels;  // at the first label
    uint16_t alternativeCount;
    // Stays NULL for enumerators, which have no type, and for sparse members, whose types sit in
    // their alternatives.
    QAVCdrTypeCode *type;
};

// One alternative of a sparse member, filled from either form so that the four alternative getters
// need no branch of their own. The type points into the type code it was taken from and is not
// owned here.
struct QAVCdrTypeCodeAlternativeFields {
    uint16_t id;
    uint8_t isPointer;
    int16_t bits;
    QAVCdrTypeCode *type;
};

// QAVCdrTypeCode_readHead also succeeds for strings, sequences and primitives, with memberCount
// left at 0. This test keeps that 0 from being reported as a real count.
bool QAVCdrTypeCode_hasMemberCount(uint32_t kind) {
    return kind == DDS_TK_STRUCT || kind == DDS_TK_UNION || kind == DDS_TK_ENUM || kind == DDS_TK_VALUE ||
           kind == DDS_TK_SPARSE;
}

// A CDR string whose last counted octet is the terminator; length 0 is the absent
// name (NULL), as a native record without a name is written.
bool QAVCdrTypeCode_readText(QAVCdrStream *stream, const char **text) {
    // The skip has already checked that the counted octets lie inside the window, so the last of
    // them can be read below without another range check.
    const char *characters = QAVCdrTypeCode_skipString(stream);
    if (characters == NULL) {
        return false;
    }
    // The stream now stands right behind the text, so the distance from its first character is the
    // counted length, terminator included: "abc" gives 4, with the terminator at index 3.
    const int64_t length = stream->currentPosition - characters;
    // Has to come before the terminator test, which would read index -1 for an empty count.
    if (length == 0) {
        *text = NULL;
        return true;
    }
    // Callers receive a plain C string without its length. Without a terminator in the last
    // counted octet, their reads could run on into the fields behind it.
    if (characters[length - 1] != '\0') {
        return false;
    }
    *text = characters;
    return true;
}

// Opens a serialized type code and reads its kind; the position ends behind the header.
bool QAVCdrTypeCode_openBody(const QAVCdrTypeCode *typeCode, QAVCdrStream *stream, uint32_t *kind) {
    // Both header fields are read through the stream and not from the record, so that the byte
    // order chosen by QAVCdrTypeCode_openStream applies to them.
    uint32_t kindWord = 0;
    // Read only to move the position past it; QAVCdrTypeCode_openStream has already set the window
    // from the total size.
    uint16_t bodyLength = 0;
    // openStream returns 0 for a native type code, so a native record is refused here before any
    // field is read as CDR.
    if (QAVCdrTypeCode_openStream(typeCode, stream) == 0 ||
        !QAVCdrStream_deserializeUnsignedLong(stream, &kindWord) ||
        !QAVCdrStream_deserializeUnsignedShort(stream, &bodyLength)) {
        return false;
    }
    *kind = kindWord & QAVCdrTypeCode_KIND_MASK;
    return true;
}

// Reads the fields in format order, each step depending on the one before, because strings and
// embedded type codes vary in size. The result is all or nothing: if a later field leaves the
// window, the call returns false and even a name already read must not be used. Nothing is cached,
// so each getter call parses the head again.
bool QAVCdrTypeCode_readHead(const QAVCdrTypeCode *typeCode, QAVCdrTypeCodeHead *head) {
    QAVCdrStream stream;
    *head = QAVCdrTypeCodeHead{};
    if (!QAVCdrTypeCode_openBody(typeCode, &stream, &head->kind)) {
        return false;
    }
    // Takes the sequence bound, which is passed over only to reach the element type;
    // QAVCdrTypeCode_getLength fetches the bound by its own path.
    uint32_t ignored = 0;
    switch (head->kind) {
        case DDS_TK_SEQUENCE:
            return QAVCdrStream_deserializeUnsignedLong(&stream, &ignored) &&
                   (head->innerType = QAVCdrTypeCode_embedded(&stream)) != NULL;
        case DDS_TK_ARRAY: {
            // The count comes from the block, so the product is formed in 64 bits. In 32 bits a
            // count of 0x40000000 would give 4 * count = 0, and the first dimension would be taken
            // for the element type. With two dimensions the skip is 8 octets.
            uint32_t dimensionCount = 0;
            return QAVCdrStream_deserializeUnsignedLong(&stream, &dimensionCount) &&
                   QAVCdrTypeCode_skip(&stream, 4 * (int64_t)dimensionCount) &&
                   (head->innerType = QAVCdrTypeCode_embedded(&stream)) != NULL;
        }
        case DDS_TK_ALIAS:
            return QAVCdrTypeCode_readText(&stream, &head->name) &&
                   QAVCdrStream_deserializeOctet(&stream, &head->aliasPointer) &&
                   (head->innerType = QAVCdrTypeCode_embedded(&stream)) != NULL;
        case DDS_TK_STRUCT:
        case DDS_TK_ENUM:
            return QAVCdrTypeCode_readText(&stream, &head->name) &&
                   QAVCdrStream_deserializeUnsignedLong(&stream, &head->memberCount);
        case DDS_TK_UNION:
            // The member count lies behind the discriminator type, so QAVCdrTypeCode_embedded must
            // both return the type code and move the stream past it. The same holds for the base
            // type of value and sparse types below.
            return QAVCdrTypeCode_readText(&stream, &head->name) &&
                   QAVCdrStream_deserializeLong(&stream, &head->defaultIndex) &&
                   (head->innerType = QAVCdrTypeCode_embedded(&stream)) != NULL &&
                   QAVCdrStream_deserializeUnsignedLong(&stream, &head->memberCount);
        case DDS_TK_VALUE:
        case DDS_TK_SPARSE:
            return QAVCdrTypeCode_readText(&stream, &head->name) &&
                   QAVCdrStream_deserializeShort(&stream, &head->typeModifier) &&
                   (head->innerType = QAVCdrTypeCode_embedded(&stream)) != NULL &&
                   QAVCdrStream_deserializeUnsignedLong(&stream, &head->memberCount);
        default:
            return true;  // the other kinds have nothing before their bound, or no body
    }
}

// The 4-octet value at word index of the body.
bool QAVCdrTypeCode_readBodyWord(const QAVCdrTypeCode *typeCode, uint32_t index, uint32_t *value) {
    // Suits kinds whose body starts with 4-octet values: strings, wide strings, sequences and
    // arrays. The header ends at octet 6 and the alignment moves to 8, so word 0 is at octet 8 and
    // word 1 at octet 12. The kind is read but not checked, which leaves that to the caller.
    QAVCdrStream stream;
    uint32_t kind = 0;
    if (!QAVCdrTypeCode_openBody(typeCode, &stream, &kind) || !QAVCdrStream_align(&stream, 4) ||
        !QAVCdrTypeCode_skip(&stream, 4 * (int64_t)index)) {
        return false;
    }
    return QAVCdrStream_deserializeUnsignedLong(&stream, value) != 0;
}

// Opens the type code afresh, moves to the member and reads its fields in format order. From
// gotoMember on, the window ends with this member, so a wrong count or string length cannot reach
// into the next one. When it returns false, the fields may be partly filled and must not be used.
bool QAVCdrTypeCode_readMember(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                               QAVCdrTypeCodeMemberFields *member) {
    QAVCdrStream stream;
    *member = QAVCdrTypeCodeMemberFields{};
    // The zero from the initialization would read as a bit field of width 0. Union members and
    // enumerators carry no bits, so they keep this value; struct and value members overwrite it.
    member->bits = DDS_TypeCodeMember_NOT_BITFIELD;
    if (!QAVCdrTypeCode_openBody(typeCode, &stream, &member->enclosingKind) ||
        !QAVCdrTypeCode_gotoMember(&stream, memberIndex) ||
        !QAVCdrTypeCode_readText(&stream, &member->name)) {
        return false;
    }
    switch (member->enclosingKind) {
        case DDS_TK_STRUCT:
        case DDS_TK_VALUE:
            // Struct and value members share one layout except for the visibility, which only
            // value members have between the flags and the type. Reading it for a struct would
            // consume the start of the member's type code.
            return QAVCdrStream_deserializeOctet(&stream, &member->isPointer) &&
                   QAVCdrStream_deserializeShort(&stream, &member->bits) &&
                   QAVCdrStream_deserializeOctet(&stream, &member->flags) &&
                   (member->enclosingKind != DDS_TK_VALUE ||
                    QAVCdrStream_deserializeShort(&stream, &member->visibility)) &&
                   (member->type = QAVCdrTypeCode_embedded(&stream)) != NULL;
        case DDS_TK_UNION:
            if (!QAVCdrStream_deserializeOctet(&stream, &member->isPointer) ||
                !QAVCdrStream_deserializeUnsignedLong(&stream, &member->labelCount)) {
                return false;
            }
            // Copies the stream while it stands on the first label, before the skip moves on. The
            // copy keeps the member's window and byte order, so QAVCdrTypeCode_getMemberLabel can
            // read a label later without parsing the member again.
            member->labels = stream;
            // Passing over all labels proves that they lie within the member. The 64-bit product
            // keeps a large count from wrapping to a small skip.
            return QAVCdrTypeCode_skip(&stream, 4 * (int64_t)member->labelCount) &&
                   (member->type = QAVCdrTypeCode_embedded(&stream)) != NULL;
        case DDS_TK_ENUM:
            return QAVCdrStream_deserializeLong(&stream, &member->ordinal) != 0;
        case DDS_TK_SPARSE:
            // Stops at the number of alternatives. Their ids, pointer flags, bits and types are
            // read one at a time by QAVCdrTypeCode_readAlternative.
            return QAVCdrStream_deserializeOctet(&stream, &member->flags) &&
                   QAVCdrStream_deserializeShort(&stream, &member->visibility) &&
                   QAVCdrStream_deserializeUnsignedShort(&stream, &member->alternativeCount);
        // Kinds without members end here, so no field of theirs is ever reported as a member's.
        default:
            return false;
    }
}

bool QAVCdrTypeCode_readAlternative(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                    uint32_t alternativeIndex, QAVCdrTypeCodeAlternativeFields *alternative) {
    QAVCdrStream stream;
    uint32_t kind = 0;
    *alternative = QAVCdrTypeCodeAlternativeFields{};
    // The kind is tested before moving to the alternative, because
    // QAVCdrTypeCode_gotoMemberAlternative expects a sparse type and would take another kind's
    // members for lists of alternatives. After that move the window ends with the alternative,
    // which bounds the four reads that follow.
    return QAVCdrTypeCode_openBody(typeCode, &stream, &kind) && kind == DDS_TK_SPARSE &&
           QAVCdrTypeCode_gotoMemberAlternative(&stream, memberIndex, alternativeIndex) &&
           QAVCdrStream_deserializeUnsignedShort(&stream, &alternative->id) &&
           QAVCdrStream_deserializeOctet(&stream, &alternative->isPointer) &&
           QAVCdrStream_deserializeShort(&stream, &alternative->bits) &&
           (alternative->type = QAVCdrTypeCode_embedded(&stream)) != NULL;
}

// NULL only when the record has no member array. The index is not compared with member_count, so
// the caller must keep it below that count.
const DDS_TypeCodeMember *QAVCdrTypeCode_nativeMember(const QAVCdrTypeCode *typeCode, uint32_t memberIndex) {
    return typeCode->members != NULL ? &typeCode->members[memberIndex] : NULL;
}

// The getters take a const type code but return non-const ones. The pointer still refers to the
// original type code, so a write through it would change that one.
QAVCdrTypeCode *QAVCdrTypeCode_mutable(const QAVCdrTypeCode *typeCode) {
    return const_cast<QAVCdrTypeCode *>(typeCode);
}

// One member of either form: *native for a native type code, else NULL with the serialized
// member's fields read into *fields. False when there is no such member.
bool QAVCdrTypeCode_findMember(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                               const DDS_TypeCodeMember **native, QAVCdrTypeCodeMemberFields *fields) {
    // On success exactly one source is valid. For a native type code *fields is left untouched,
    // and callers that pass an uninitialized structure must therefore test *native before they
    // look at it. After false neither output may be used, which is why callers put this call first
    // in their conditions.
    if (typeCode == NULL) {
        return false;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        *native = QAVCdrTypeCode_nativeMember(typeCode, memberIndex);
        return *native != NULL;
    }
    *native = NULL;
    return QAVCdrTypeCode_readMember(typeCode, memberIndex, fields);
}

}  // namespace

// The kind of a serialized type code is passed on as received, without a check that it is one of
// the DDS_TCKind values; a switch over it needs a default branch.
int QAVCdrTypeCode_getKind(const QAVCdrTypeCode *typeCode, DDS_TCKind *kind) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        *kind = (DDS_TCKind)QAVCdrTypeCode_getNativeKind(typeCode);
        return 1;
    }
    QAVCdrStream stream;
    uint32_t serializedKind = 0;
    if (!QAVCdrTypeCode_openBody(typeCode, &stream, &serializedKind)) {
        return 0;
    }
    *kind = (DDS_TCKind)serializedKind;
    return 1;
}

// Cannot fail: NULL and serialized type codes store 0 and still return 1.
int QAVCdrTypeCode_hasIndex(const QAVCdrTypeCode *typeCode, int *hasIndex) {
    *hasIndex = typeCode != NULL && !QAVCdrTypeCode_isSerialized(typeCode) &&
                (typeCode->kind & DDS_TypeCode_KIND_FLAG_INDEXED) != 0;
    return 1;
}

const char *QAVCdrTypeCode_getName(const QAVCdrTypeCode *typeCode) {
    if (typeCode == NULL) {
        return NULL;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        return typeCode->name;
    }
    QAVCdrTypeCodeHead head;
    // The whole head must be readable, not only the name. A struct whose member count is cut off
    // yields NULL even though its name was intact.
    return QAVCdrTypeCode_readHead(typeCode, &head) ? head.name : NULL;
}

int QAVCdrTypeCode_getMemberCount(const QAVCdrTypeCode *typeCode, uint32_t *count) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        *count = typeCode->member_count;
        return 1;
    }
    QAVCdrTypeCodeHead head;
    // Two ways to fail: the head leaves its window, or the kind has no members. An empty struct
    // passes both tests and stores 0.
    if (!QAVCdrTypeCode_readHead(typeCode, &head) || !QAVCdrTypeCode_hasMemberCount(head.kind)) {
        return 0;
    }
    *count = head.memberCount;
    return 1;
}

// NULL means either that the member could not be read or that it has no name; the two cannot be
// told apart here.
const char *QAVCdrTypeCode_getMemberName(const QAVCdrTypeCode *typeCode, uint32_t memberIndex) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member)) {
        return NULL;
    }
    return native != NULL ? native->name : member.name;
}

QAVCdrTypeCode *QAVCdrTypeCode_getMemberType(const QAVCdrTypeCode *typeCode, uint32_t memberIndex) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member)) {
        return NULL;
    }
    if (native != NULL) {
        return native->type;
    }
    // For a sparse member the type field was left NULL, so the answer comes from a second pass
    // over the type code that goes to alternative 0.
    if (member.enclosingKind == DDS_TK_SPARSE) {
        return QAVCdrTypeCode_getMemberAltType(typeCode, memberIndex, 0);
    }
    return member.type;
}

int QAVCdrTypeCode_getMemberLabelCount(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                       uint32_t *count) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    // The kind test is for the serialized form only. There a struct member has no label count, and
    // without the test its initial 0 would pass for an answer.
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member) ||
        (native == NULL && member.enclosingKind != DDS_TK_UNION)) {
        return 0;
    }
    *count = native != NULL ? native->label_count : member.labelCount;
    return 1;
}

int QAVCdrTypeCode_getMemberLabel(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, uint32_t labelIndex,
                                  int32_t *label) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member)) {
        return 0;
    }
    if (native != NULL) {
        // A native member with exactly one label keeps it in the record itself, so labels is not
        // consulted and labelIndex is ignored. With any other count the array is needed, and
        // labelIndex must be below label_count because it is not checked.
        if (native->label_count == 1) {
            *label = native->label;
            return 1;
        }
        if (native->labels == NULL) {
            return 0;
        }
        *label = native->labels[labelIndex];
        return 1;
    }
    // A label index past the count must be refused here: the octets behind the labels belong to
    // the member's type and would still be inside the window.
    if (member.enclosingKind != DDS_TK_UNION || labelIndex >= member.labelCount) {
        return 0;
    }
    // Moves the copied stream, which stands on label 0. For labelIndex 2 it skips 8 octets and
    // reads the third label in the block's byte order.
    return QAVCdrTypeCode_skip(&member.labels, 4 * (int64_t)labelIndex) &&
           QAVCdrStream_deserializeLong(&member.labels, label);
}

int QAVCdrTypeCode_getMemberOrdinal(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int32_t *ordinal) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    // Without the kind test, a serialized struct member would report the initial 0 as if it were
    // an ordinal.
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member) ||
        (native == NULL && member.enclosingKind != DDS_TK_ENUM)) {
        return 0;
    }
    *ordinal = native != NULL ? native->ordinal : member.ordinal;
    return 1;
}

int QAVCdrTypeCode_getMemberFlags(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, uint8_t *flags) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member)) {
        return 0;
    }
    *flags = native != NULL
                 ? native->flags
                 : member.flags;  // serialized: 0 for union members and enumerators, which carry none
    return 1;
}

// Builds on QAVCdrTypeCode_getMemberFlags, so union members and enumerators in serialized form,
// which carry no flags, are answered as not being keys.
int QAVCdrTypeCode_isMemberKey(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int *isKey) {
    uint8_t flags = 0;
    if (!QAVCdrTypeCode_getMemberFlags(typeCode, memberIndex, &flags)) {
        return 0;
    }
    *isKey = (flags & DDS_TypeCodeMember_FLAG_KEY) != 0;
    return 1;
}

int QAVCdrTypeCode_isMemberRequired(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int *isRequired) {
    DDS_TCKind kind = DDS_TK_NULL;
    uint8_t flags = 0;
    // The flags are read for every kind, although only sparse types use them, so that a member
    // that cannot be found gives 0 instead of a stored "required".
    if (!QAVCdrTypeCode_getKind(typeCode, &kind) ||
        !QAVCdrTypeCode_getMemberFlags(typeCode, memberIndex, &flags)) {
        return 0;
    }
    *isRequired = kind != DDS_TK_SPARSE ||
                  (flags & (DDS_TypeCodeMember_FLAG_KEY | DDS_TypeCodeMember_FLAG_REQUIRED)) != 0;
    return 1;
}

int QAVCdrTypeCode_isMemberPointer(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int *isPointer) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member)) {
        return 0;
    }
    // Serialized sparse members have no pointer flag of their own; reading member.isPointer would
    // give the initial 0 whatever the alternative says.
    if (native == NULL && member.enclosingKind == DDS_TK_SPARSE) {
        return QAVCdrTypeCode_getMemberAltFlag(typeCode, memberIndex, 0, isPointer);
    }
    *isPointer = native != NULL ? native->is_pointer : member.isPointer;  // serialized enumerators: 0
    return 1;
}

int QAVCdrTypeCode_getMemberBits(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, int16_t *bits) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member)) {
        return 0;
    }
    // Goes to the first alternative for the same reason as the pointer flag: the bits of a
    // serialized sparse member are stored per alternative.
    if (native == NULL && member.enclosingKind == DDS_TK_SPARSE) {
        return QAVCdrTypeCode_getMemberAltBits(typeCode, memberIndex, 0, bits);
    }
    // Serialized union members and enumerators: -1, they are no bit fields.
    *bits = native != NULL ? native->bits : member.bits;
    return 1;
}

int QAVCdrTypeCode_getMemberVisibility(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                       int16_t *visibility) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    // Serialized struct members, union members and enumerators have no visibility field, so the
    // call fails for them and leaves *visibility unchanged.
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member) ||
        (native == NULL && member.enclosingKind != DDS_TK_VALUE && member.enclosingKind != DDS_TK_SPARSE)) {
        return 0;
    }
    *visibility = native != NULL ? native->visibility : member.visibility;
    return 1;
}

QAVCdrTypeCode *QAVCdrTypeCode_getDiscriminatorType(const QAVCdrTypeCode *typeCode) {
    if (typeCode == NULL) {
        return NULL;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        // A native record keeps its discriminator, element, original and base type in the same
        // field. Its kind is not tested here, so a native sequence would return its element type;
        // only the serialized path answers NULL for other kinds.
        return typeCode->content_type;
    }
    QAVCdrTypeCodeHead head;
    return QAVCdrTypeCode_readHead(typeCode, &head) && head.kind == DDS_TK_UNION ? head.innerType : NULL;
}

int QAVCdrTypeCode_getLength(const QAVCdrTypeCode *typeCode, uint32_t *length) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        // A native array with one dimension stores it in length, and one with more stores them in
        // dimensions. An array of 3 by 5 therefore answers 3 from dimensions[0], and an array of 7
        // answers 7 from length.
        if (QAVCdrTypeCode_getNativeKind(typeCode) == DDS_TK_ARRAY && typeCode->dimension_count > 1) {
            if (typeCode->dimensions == NULL) {
                return 0;
            }
            *length = typeCode->dimensions[0];
            return 1;
        }
        *length = typeCode->length;
        return 1;
    }
    DDS_TCKind kind = DDS_TK_NULL;
    if (!QAVCdrTypeCode_getKind(typeCode, &kind)) {
        return 0;
    }
    // Strings and sequences start with their bound; other kinds (arrays) with a count.
    const bool boundFirst = kind == DDS_TK_STRING || kind == DDS_TK_WSTRING || kind == DDS_TK_SEQUENCE;
    // An array of 3 by 5 has the body words 2, 3, 5, so word 1 is its first dimension, 3. A string
    // bounded to 255 has 255 in word 0.
    return QAVCdrTypeCode_readBodyWord(typeCode, boundFirst ? 0 : 1, length);
}

int QAVCdrTypeCode_getArrayDimensionCount(const QAVCdrTypeCode *typeCode, uint32_t *count) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        *count = typeCode->dimension_count;
        return 1;
    }
    // Word 0 is a dimension count only for arrays. For a string or sequence the same word is the
    // bound, so the caller must know the kind beforehand.
    return QAVCdrTypeCode_readBodyWord(typeCode, 0, count);
}

int QAVCdrTypeCode_getArrayDimension(const QAVCdrTypeCode *typeCode, uint32_t dimensionIndex,
                                     uint32_t *dimension) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        // With one dimension the value sits in length and dimensionIndex is ignored. With more,
        // the index must be below dimension_count, as it goes into the array unchecked.
        if (typeCode->dimension_count == 1) {
            *dimension = typeCode->length;
            return 1;
        }
        if (typeCode->dimensions == NULL) {
            return 0;
        }
        *dimension = typeCode->dimensions[dimensionIndex];
        return 1;
    }
    uint32_t count = 0;
    // The words behind the dimensions belong to the element type, so an index past the count would
    // read them as a dimension. The test also ensures that dimensionIndex + 1 below cannot wrap,
    // being at most count.
    if (!QAVCdrTypeCode_readBodyWord(typeCode, 0, &count) || dimensionIndex >= count) {
        return 0;
    }
    // Word 0 holds the count, so dimension i is word i + 1: for an array of 3 by 5, index 1 reads
    // word 2, which is 5.
    return QAVCdrTypeCode_readBodyWord(typeCode, dimensionIndex + 1, dimension);
}

QAVCdrTypeCode *QAVCdrTypeCode_getContentType(const QAVCdrTypeCode *typeCode) {
    if (typeCode == NULL) {
        return NULL;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        return typeCode->content_type;
    }
    QAVCdrTypeCodeHead head;
    if (!QAVCdrTypeCode_readHead(typeCode, &head)) {
        return NULL;
    }
    // The head's inner type may also be a discriminator or a base type, which have getters of
    // their own; only these three kinds use it as content.
    const bool hasContent =
        head.kind == DDS_TK_SEQUENCE || head.kind == DDS_TK_ARRAY || head.kind == DDS_TK_ALIAS;
    return hasContent ? head.innerType : NULL;
}

int QAVCdrTypeCode_isAliasPointer(const QAVCdrTypeCode *typeCode, int *isPointer) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        *isPointer = typeCode->is_pointer;
        return 1;
    }
    QAVCdrTypeCodeHead head;
    // The pointer flag is an octet between the name and the original type of an alias. Under any
    // other kind it was never read, and its 0 would look like an answer.
    if (!QAVCdrTypeCode_readHead(typeCode, &head) || head.kind != DDS_TK_ALIAS) {
        return 0;
    }
    *isPointer = head.aliasPointer;
    return 1;
}

int QAVCdrTypeCode_getDefaultIndex(const QAVCdrTypeCode *typeCode, int32_t *defaultIndex) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        *defaultIndex = typeCode->default_index;
        return 1;
    }
    QAVCdrTypeCodeHead head;
    // Only unions carry a default index. The signed value is handed on as read, without comparing
    // it with the member count.
    if (!QAVCdrTypeCode_readHead(typeCode, &head) || head.kind != DDS_TK_UNION) {
        return 0;
    }
    *defaultIndex = head.defaultIndex;
    return 1;
}

QAVCdrTypeCode *QAVCdrTypeCode_getConcreteBaseType(const QAVCdrTypeCode *typeCode) {
    if (typeCode == NULL) {
        return NULL;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        return typeCode->content_type;
    }
    QAVCdrTypeCodeHead head;
    if (!QAVCdrTypeCode_readHead(typeCode, &head)) {
        return NULL;
    }
    // Value and sparse types hold their base type in the slot where a union has its discriminator,
    // hence the test of the kind.
    return head.kind == DDS_TK_VALUE || head.kind == DDS_TK_SPARSE ? head.innerType : NULL;
}

int QAVCdrTypeCode_getTypeModifier(const QAVCdrTypeCode *typeCode, int16_t *typeModifier) {
    if (typeCode == NULL) {
        return 0;
    }
    if (!QAVCdrTypeCode_isSerialized(typeCode)) {
        *typeModifier = typeCode->type_modifier;
        return 1;
    }
    QAVCdrTypeCodeHead head;
    // Reading the head also checks the base type and member count behind the modifier, so the call
    // fails when either of them leaves the window.
    if (!QAVCdrTypeCode_readHead(typeCode, &head) ||
        (head.kind != DDS_TK_VALUE && head.kind != DDS_TK_SPARSE)) {
        return 0;
    }
    *typeModifier = head.typeModifier;
    return 1;
}

int QAVCdrTypeCode_getMemberAltCount(const QAVCdrTypeCode *typeCode, uint32_t memberIndex, uint16_t *count) {
    const DDS_TypeCodeMember *native;
    QAVCdrTypeCodeMemberFields member;
    // The count is passed on as stored; whether that many alternatives can be read shows only when
    // each one is fetched.
    if (!QAVCdrTypeCode_findMember(typeCode, memberIndex, &native, &member) ||
        (native == NULL && member.enclosingKind != DDS_TK_SPARSE)) {
        return 0;
    }
    *count = native != NULL ? native->representation_count : member.alternativeCount;
    return 1;
}

namespace {

// Both forms of one alternative in the same shape.
bool QAVCdrTypeCode_findAlternative(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                    uint32_t alternativeIndex, QAVCdrTypeCodeAlternativeFields *alternative) {
    if (typeCode == NULL) {
        return false;
    }
    if (QAVCdrTypeCode_isSerialized(typeCode)) {
        return QAVCdrTypeCode_readAlternative(typeCode, memberIndex, alternativeIndex, alternative);
    }
    // The native alternative is put together in a local record, because a member without an
    // alternatives array has to be presented as an alternative made of its own fields.
    const DDS_TypeCodeMember *member = QAVCdrTypeCode_nativeMember(typeCode, memberIndex);
    QAVCdrTypeCodeAlternative native;
    if (member == NULL || !QAVCdrTypeCode_getNativeAlternative(member, alternativeIndex, &native)) {
        return false;
    }
    *alternative = {native.id, native.isPointer, native.bits, QAVCdrTypeCode_mutable(native.type)};
    return true;
}

}  // namespace

int QAVCdrTypeCode_getMemberAltId(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                  uint32_t alternativeIndex, uint16_t *id) {
    QAVCdrTypeCodeAlternativeFields alternative;
    // On failure the local structure may be unset or half filled, so *id is written only after
    // success and keeps the caller's value otherwise. The other alternative getters follow the
    // same pattern.
    if (!QAVCdrTypeCode_findAlternative(typeCode, memberIndex, alternativeIndex, &alternative)) {
        return 0;
    }
    *id = alternative.id;
    return 1;
}

int QAVCdrTypeCode_getMemberAltFlag(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                    uint32_t alternativeIndex, int *isPointer) {
    QAVCdrTypeCodeAlternativeFields alternative;
    if (!QAVCdrTypeCode_findAlternative(typeCode, memberIndex, alternativeIndex, &alternative)) {
        return 0;
    }
    *isPointer = alternative.isPointer;
    return 1;
}

int QAVCdrTypeCode_getMemberAltBits(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                    uint32_t alternativeIndex, int16_t *bits) {
    QAVCdrTypeCodeAlternativeFields alternative;
    if (!QAVCdrTypeCode_findAlternative(typeCode, memberIndex, alternativeIndex, &alternative)) {
        return 0;
    }
    *bits = alternative.bits;
    return 1;
}

// Also serves QAVCdrTypeCode_getMemberType, which asks for alternative 0 of a serialized sparse
// member. The result belongs to the type code it came from and must not be freed by the caller.
QAVCdrTypeCode *QAVCdrTypeCode_getMemberAltType(const QAVCdrTypeCode *typeCode, uint32_t memberIndex,
                                                uint32_t alternativeIndex) {
    QAVCdrTypeCodeAlternativeFields alternative;
    if (!QAVCdrTypeCode_findAlternative(typeCode, memberIndex, alternativeIndex, &alternative)) {
        return NULL;
    }
    return alternative.type;
}
