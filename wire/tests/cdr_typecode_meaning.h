/*
 * Turns a type code into comparable text, or into a fresh native record, by the same recursive
 * walk: read the kind, ask the questions that this kind answers, then descend one level for each
 * nested type code. Type level and member level call each other and hand the depth down, so the
 * limit counts nested type codes and not members. A failed question ends the whole walk with false
 * or NULL, and what was already appended to the text or stored in the arena stays there. The
 * arena's records point at each other and at arrays in its own containers, so they last as long as
 * the arena does.
 */
#pragma once
// Helpers of the type code tests and the type code fuzz target, over either form of a
// type code and through the getters only:
// - CdrTypeCode_describe: the meaning of a type code as text, every getter that the
//   kind answers, nested type codes included; every form of one type reads the same.
// - CdrTypeCodeArena: native records that the tests build, and native copies of any
//   type code made from its getters (a serialized type code read back whole).
// Both stop at QAVCdrTypeCode_MAX_DEPTH levels, as any walk over received type codes must.

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "wire/cdr/typecode.h"

namespace cdr_typecode_meaning {

// The value is widened to 64 bits so that signed and unsigned fields share one helper and print as
// themselves: a default index of -1 reads -1, and an unsigned 0xFFFFFFFF reads 4294967295.
inline void append(std::string *out, const char *label, int64_t value) {
    *out += ' ';
    *out += label;
    *out += '=';
    *out += std::to_string(value);
}

// A missing name prints as null without quotes, so it differs from a member really named null,
// which prints in quotes. The pointer is tested first because building a std::string from a null
// pointer is undefined.
inline void appendText(std::string *out, const char *label, const char *text) {
    *out += ' ';
    *out += label;
    *out += '=';
    *out += text != NULL ? '"' + std::string(text) + '"' : std::string("null");
}

// These are the kinds with a name and a member list. In both walks, a kind that is neither
// primitive, nor handled by its own case, nor listed here ends the walk as a failure.
inline bool isAggregate(uint32_t kind) {
    return kind == DDS_TK_STRUCT || kind == DDS_TK_UNION || kind == DDS_TK_ENUM || kind == DDS_TK_VALUE ||
           kind == DDS_TK_SPARSE;
}

// Kinds that consist of their kind word alone, in two runs of the enumeration. The null kind,
// which is 0, falls into the first run, so the null base type of a value type reads as (0) and is
// no failure.
inline bool isPrimitive(uint32_t kind) {
    return kind <= DDS_TK_OCTET || (kind >= DDS_TK_LONGLONG && kind <= DDS_TK_WCHAR);
}

}  // namespace cdr_typecode_meaning

// Declared ahead of its definition because it and CdrTypeCode_describeMember call each other. The
// default depth of 1 stands here and may not be repeated at the definition.
inline bool CdrTypeCode_describe(const QAVCdrTypeCode *typeCode, std::string *out, int depth = 1);

// Appends one member in brackets. Member x of a struct, a long marked as key, reads [ name="x"
// flags=1 key=1 required=1 pointer=0 bits=-1(2)]. The depth is that of the type around the member,
// and the nested calls add the one level. The opening bracket is written first, so a false result
// leaves an unclosed one in the text.
inline bool CdrTypeCode_describeMember(const QAVCdrTypeCode *typeCode, uint32_t kind, uint32_t i,
                                       std::string *out, int depth) {
    using namespace cdr_typecode_meaning;
    *out += " [";
    appendText(out, "name", QAVCdrTypeCode_getMemberName(typeCode, i));
    // An enumerator has a name and an ordinal, so the member ends here, before the questions about
    // flags, bits and type that are meant for the other kinds.
    if (kind == DDS_TK_ENUM) {
        int32_t ordinal = 0;
        if (!QAVCdrTypeCode_getMemberOrdinal(typeCode, i, &ordinal)) {
            return false;
        }
        append(out, "ordinal", ordinal);
        *out += ']';
        return true;
    }
    uint8_t flags = 0;
    int isKey = 0;
    int isRequired = 0;
    if (!QAVCdrTypeCode_getMemberFlags(typeCode, i, &flags) ||
        !QAVCdrTypeCode_isMemberKey(typeCode, i, &isKey) ||
        !QAVCdrTypeCode_isMemberRequired(typeCode, i, &isRequired)) {
        return false;
    }
    append(out, "flags", flags);
    append(out, "key", isKey);
    append(out, "required", isRequired);
    if (kind == DDS_TK_VALUE || kind == DDS_TK_SPARSE) {
        int16_t visibility = 0;
        if (!QAVCdrTypeCode_getMemberVisibility(typeCode, i, &visibility)) {
            return false;
        }
        append(out, "visibility", visibility);
    }
    // Each alternative is written with its own id, pointer flag, bits and full type. The index is
    // 16 bits wide like the count, and it reaches the count without wrapping even at 65535.
    if (kind == DDS_TK_SPARSE) {
        uint16_t count = 0;
        if (!QAVCdrTypeCode_getMemberAltCount(typeCode, i, &count)) {
            return false;
        }
        append(out, "alternatives", count);
        for (uint16_t j = 0; j < count; ++j) {
            uint16_t id = 0;
            int isPointer = 0;
            int16_t bits = 0;
            if (!QAVCdrTypeCode_getMemberAltId(typeCode, i, j, &id) ||
                !QAVCdrTypeCode_getMemberAltFlag(typeCode, i, j, &isPointer) ||
                !QAVCdrTypeCode_getMemberAltBits(typeCode, i, j, &bits)) {
                return false;
            }
            append(out, "id", id);
            append(out, "pointer", isPointer);
            append(out, "bits", bits);
            if (!CdrTypeCode_describe(QAVCdrTypeCode_getMemberAltType(typeCode, i, j), out, depth + 1)) {
                return false;
            }
        }
        // With no alternatives there is no first one from which the pointer flag, bits and type
        // below could be answered, so the member is complete here. Without this return the walk
        // would go on to ask for them.
        if (count == 0) {
            *out += ']';
            return true;
        }
    }
    // The member's own pointer flag, bits and type (a sparse member's first alternative).
    int isPointer = 0;
    int16_t bits = 0;
    if (!QAVCdrTypeCode_isMemberPointer(typeCode, i, &isPointer) ||
        !QAVCdrTypeCode_getMemberBits(typeCode, i, &bits)) {
        return false;
    }
    append(out, "pointer", isPointer);
    append(out, "bits", bits);
    if (kind == DDS_TK_UNION) {
        uint32_t labelCount = 0;
        if (!QAVCdrTypeCode_getMemberLabelCount(typeCode, i, &labelCount)) {
            return false;
        }
        append(out, "labels", labelCount);
        // Labels are written in their stored order, so two unions with the same labels in a
        // different order read differently.
        for (uint32_t j = 0; j < labelCount; ++j) {
            int32_t label = 0;
            if (!QAVCdrTypeCode_getMemberLabel(typeCode, i, j, &label)) {
                return false;
            }
            append(out, "label", label);
        }
    }
    // A getter that finds no type gives NULL, which CdrTypeCode_describe turns into false, so the
    // pointer needs no check of its own here.
    if (!CdrTypeCode_describe(QAVCdrTypeCode_getMemberType(typeCode, i), out, depth + 1)) {
        return false;
    }
    *out += ']';
    return true;
}

// Text is appended to whatever out already holds, so a caller that compares two type codes starts
// each with an empty string. A string with bound 128 becomes (13 bound=128). The depth test also
// ends the walk on a native record that refers to itself, which has no other end.
inline bool CdrTypeCode_describe(const QAVCdrTypeCode *typeCode, std::string *out, int depth) {
    using namespace cdr_typecode_meaning;
    DDS_TCKind kind = DDS_TK_NULL;
    if (typeCode == NULL || depth > QAVCdrTypeCode_MAX_DEPTH || !QAVCdrTypeCode_getKind(typeCode, &kind)) {
        return false;
    }
    *out += '(';
    *out += std::to_string((uint32_t)kind);
    // The switch runs over the plain number because a received kind need not be one of the
    // enumerators. Such a kind, 0x80000 for example, passes getKind, lands in default and is
    // turned down by isAggregate.
    const uint32_t k = (uint32_t)kind;
    if (isPrimitive(k)) {
        *out += ')';
        return true;
    }
    uint32_t value = 0;
    switch (k) {
        case DDS_TK_STRING:
        case DDS_TK_WSTRING:
            if (!QAVCdrTypeCode_getLength(typeCode, &value)) {
                return false;
            }
            append(out, "bound", value);
            break;
        case DDS_TK_SEQUENCE:
            if (!QAVCdrTypeCode_getLength(typeCode, &value)) {
                return false;
            }
            append(out, "bound", value);
            if (!CdrTypeCode_describe(QAVCdrTypeCode_getContentType(typeCode), out, depth + 1)) {
                return false;
            }
            break;
        case DDS_TK_ARRAY: {
            uint32_t count = 0;
            if (!QAVCdrTypeCode_getArrayDimensionCount(typeCode, &count)) {
                return false;
            }
            append(out, "dimensions", count);
            for (uint32_t i = 0; i < count; ++i) {
                if (!QAVCdrTypeCode_getArrayDimension(typeCode, i, &value)) {
                    return false;
                }
                append(out, "dimension", value);
            }
            // The length of an array is its first dimension, 2 for long[2][3], so it is asked for
            // only when there is one. Writing it beside the dimensions puts the length getter
            // under comparison too.
            if (count > 0) {
                if (!QAVCdrTypeCode_getLength(typeCode, &value)) {
                    return false;
                }
                append(out, "length", value);
            }
            if (!CdrTypeCode_describe(QAVCdrTypeCode_getContentType(typeCode), out, depth + 1)) {
                return false;
            }
            break;
        }
        case DDS_TK_ALIAS: {
            int isPointer = 0;
            if (!QAVCdrTypeCode_isAliasPointer(typeCode, &isPointer)) {
                return false;
            }
            appendText(out, "name", QAVCdrTypeCode_getName(typeCode));
            append(out, "pointer", isPointer);
            if (!CdrTypeCode_describe(QAVCdrTypeCode_getContentType(typeCode), out, depth + 1)) {
                return false;
            }
            break;
        }
        default: {
            if (!isAggregate(k)) {
                return false;
            }
            appendText(out, "name", QAVCdrTypeCode_getName(typeCode));
            if (k == DDS_TK_UNION) {
                int32_t defaultIndex = 0;
                if (!QAVCdrTypeCode_getDefaultIndex(typeCode, &defaultIndex)) {
                    return false;
                }
                append(out, "default", defaultIndex);
                if (!CdrTypeCode_describe(QAVCdrTypeCode_getDiscriminatorType(typeCode), out, depth + 1)) {
                    return false;
                }
            }
            // The base type has to be a type code itself. A type without a base carries the null
            // kind there, while a NULL pointer fails the walk.
            if (k == DDS_TK_VALUE || k == DDS_TK_SPARSE) {
                int16_t modifier = 0;
                if (!QAVCdrTypeCode_getTypeModifier(typeCode, &modifier)) {
                    return false;
                }
                append(out, "modifier", modifier);
                if (!CdrTypeCode_describe(QAVCdrTypeCode_getConcreteBaseType(typeCode), out, depth + 1)) {
                    return false;
                }
            }
            uint32_t count = 0;
            if (!QAVCdrTypeCode_getMemberCount(typeCode, &count)) {
                return false;
            }
            append(out, "members", count);
            // The count is taken as it was received and not checked first; one that is larger than
            // the members present ends at the first index whose getters fail. The depth is passed
            // on unchanged because a member is not a type code level.
            for (uint32_t i = 0; i < count; ++i) {
                if (!CdrTypeCode_describeMember(typeCode, k, i, out, depth)) {
                    return false;
                }
            }
            break;
        }
    }
    *out += ')';
    return true;
}

// Owns native records: the ones a test builds and the copies made by rebuild.
class CdrTypeCodeArena {
public:
    // The address stays good while more records are added, since push_back on a deque moves no
    // element. A new record is zero except for the kind and the default index, whose -1 means that
    // a union has no default member.
    DDS_TypeCode *record(uint32_t kindWord) {
        DDS_TypeCode record{};
        record.kind = kindWord;
        record.default_index = -1;
        codes_.push_back(record);
        return &codes_.back();
    }
    // A null text stays null, so a type without a name remains distinct from one with an empty
    // name. The terminator is copied along.
    char *text(const char *text) {
        if (text == NULL) {
            return NULL;
        }
        texts_.emplace_back(text, text + strlen(text) + 1);
        return texts_.back().data();
    }
    // Sets the values a plain member needs: no bit field, public, and one alternative. The count
    // of 1 goes with a null representations array, where a sparse member stands for its own
    // alternative 0. The type is stored by address and not copied, so it has to live as long as
    // the member is used; the cast is there because the field is not const.
    DDS_TypeCodeMember member(const char *name, const DDS_TypeCode *type) {
        DDS_TypeCodeMember member{};
        member.name = text(name);
        member.bits = DDS_TypeCodeMember_NOT_BITFIELD;
        member.type = const_cast<DDS_TypeCode *>(type);
        member.visibility = DDS_TypeCodeMember_VISIBILITY_PUBLIC;
        member.representation_count = 1;
        return member;
    }
    // The list is copied into the arena first and the address taken from that copy, because the
    // caller's vector may be a temporary. An empty list yields NULL, which data() of an empty
    // vector does not promise.
    DDS_TypeCodeMember *members(const std::vector<DDS_TypeCodeMember> &members) {
        members_.push_back(members);
        return members_.back().empty() ? NULL : members_.back().data();
    }
    int32_t *labels(const std::vector<int32_t> &labels) {
        labels_.push_back(labels);
        return labels_.back().data();
    }
    uint32_t *dimensions(const std::vector<uint32_t> &dimensions) {
        dimensions_.push_back(dimensions);
        return dimensions_.back().data();
    }
    DDS_TypeCodeRepresentation *representations(
        const std::vector<DDS_TypeCodeRepresentation> &representations) {
        representations_.push_back(representations);
        return representations_.back().data();
    }

    // A native copy of any type code, read through the getters; NULL when one fails
    // or the nesting is too deep.
    DDS_TypeCode *rebuild(const QAVCdrTypeCode *typeCode, int depth = 1) {
        using namespace cdr_typecode_meaning;
        DDS_TCKind kind = DDS_TK_NULL;
        if (typeCode == NULL || depth > QAVCdrTypeCode_MAX_DEPTH ||
            !QAVCdrTypeCode_getKind(typeCode, &kind)) {
            return NULL;
        }
        const uint32_t k = (uint32_t)kind;
        // The record is added before its content is read, so a walk that fails later leaves a
        // half-filled record in the arena while the caller sees NULL. Nested calls add more
        // records while this pointer is held, which the deque allows. A type used in two places is
        // copied twice.
        DDS_TypeCode *copy = record(k);
        if (isPrimitive(k)) {
            return copy;
        }
        switch (k) {
            case DDS_TK_STRING:
            case DDS_TK_WSTRING:
                return QAVCdrTypeCode_getLength(typeCode, &copy->length) ? copy : NULL;
            case DDS_TK_SEQUENCE:
                if (!QAVCdrTypeCode_getLength(typeCode, &copy->length)) {
                    return NULL;
                }
                copy->content_type = rebuild(QAVCdrTypeCode_getContentType(typeCode), depth + 1);
                return copy->content_type != NULL ? copy : NULL;
            case DDS_TK_ARRAY: {
                if (!QAVCdrTypeCode_getArrayDimensionCount(typeCode, &copy->dimension_count)) {
                    return NULL;
                }
                std::vector<uint32_t> dimensions;
                for (uint32_t i = 0; i < copy->dimension_count; ++i) {
                    uint32_t dimension = 0;
                    if (!QAVCdrTypeCode_getArrayDimension(typeCode, i, &dimension)) {
                        return NULL;
                    }
                    dimensions.push_back(dimension);
                }
                // A single dimension is kept in length, two or more in an array. For long[2][3]
                // the array holds 2 and 3 and length stays 0; for octet[5] length is 5 and there
                // is no array. The local vector hides the method of the same name, hence this->.
                if (copy->dimension_count == 1) {
                    copy->length = dimensions[0];
                } else if (copy->dimension_count > 1) {
                    copy->dimensions = this->dimensions(dimensions);
                }
                copy->content_type = rebuild(QAVCdrTypeCode_getContentType(typeCode), depth + 1);
                return copy->content_type != NULL ? copy : NULL;
            }
            case DDS_TK_ALIAS: {
                int isPointer = 0;
                if (!QAVCdrTypeCode_isAliasPointer(typeCode, &isPointer)) {
                    return NULL;
                }
                copy->name = text(QAVCdrTypeCode_getName(typeCode));
                copy->is_pointer = (uint8_t)isPointer;
                copy->content_type = rebuild(QAVCdrTypeCode_getContentType(typeCode), depth + 1);
                return copy->content_type != NULL ? copy : NULL;
            }
            default:
                break;
        }
        if (!isAggregate(k)) {
            return NULL;
        }
        copy->name = text(QAVCdrTypeCode_getName(typeCode));
        if (k == DDS_TK_UNION) {
            // The right side runs only if the index was read, and it stores the pointer before
            // testing it. content_type has several roles: element type, aliased type,
            // discriminator of a union, and base type of a value or sparse type.
            if (!QAVCdrTypeCode_getDefaultIndex(typeCode, &copy->default_index) ||
                (copy->content_type = rebuild(QAVCdrTypeCode_getDiscriminatorType(typeCode), depth + 1)) ==
                    NULL) {
                return NULL;
            }
        }
        if (k == DDS_TK_VALUE || k == DDS_TK_SPARSE) {
            if (!QAVCdrTypeCode_getTypeModifier(typeCode, &copy->type_modifier) ||
                (copy->content_type = rebuild(QAVCdrTypeCode_getConcreteBaseType(typeCode), depth + 1)) ==
                    NULL) {
                return NULL;
            }
        }
        uint32_t count = 0;
        if (!QAVCdrTypeCode_getMemberCount(typeCode, &count)) {
            return NULL;
        }
        // Members are gathered here and handed to the arena once the list is complete, because a
        // vector that still grows may move its elements, and member_count has to agree with the
        // array.
        std::vector<DDS_TypeCodeMember> members;
        for (uint32_t i = 0; i < count; ++i) {
            DDS_TypeCodeMember member{};
            if (!rebuildMember(typeCode, k, i, &member, depth)) {
                return NULL;
            }
            members.push_back(member);
        }
        copy->member_count = count;
        copy->members = this->members(members);
        return copy;
    }

private:
    // Fills one member from the getters, beginning with the arena's defaults for the fields that
    // its kind does not answer. The depth is that of the type around the member. Key and required
    // are not stored apart from the flags.
    bool rebuildMember(const QAVCdrTypeCode *typeCode, uint32_t kind, uint32_t i, DDS_TypeCodeMember *member,
                       int depth) {
        *member = this->member(QAVCdrTypeCode_getMemberName(typeCode, i), NULL);
        if (kind == DDS_TK_ENUM) {
            return QAVCdrTypeCode_getMemberOrdinal(typeCode, i, &member->ordinal);
        }
        if (!QAVCdrTypeCode_getMemberFlags(typeCode, i, &member->flags)) {
            return false;
        }
        if ((kind == DDS_TK_VALUE || kind == DDS_TK_SPARSE) &&
            !QAVCdrTypeCode_getMemberVisibility(typeCode, i, &member->visibility)) {
            return false;
        }
        if (kind == DDS_TK_SPARSE) {
            if (!QAVCdrTypeCode_getMemberAltCount(typeCode, i, &member->representation_count)) {
                return false;
            }
            std::vector<DDS_TypeCodeRepresentation> representations;
            for (uint16_t j = 0; j < member->representation_count; ++j) {
                DDS_TypeCodeRepresentation representation{};
                int isPointer = 0;
                if (!QAVCdrTypeCode_getMemberAltId(typeCode, i, j, &representation.id) ||
                    !QAVCdrTypeCode_getMemberAltFlag(typeCode, i, j, &isPointer) ||
                    !QAVCdrTypeCode_getMemberAltBits(typeCode, i, j, &representation.bits) ||
                    (representation.type =
                         rebuild(QAVCdrTypeCode_getMemberAltType(typeCode, i, j), depth + 1)) == NULL) {
                    return false;
                }
                representation.is_pointer = (uint8_t)isPointer;
                representations.push_back(representation);
            }
            // The member's own fields repeat alternative 0, so the member and its array give the
            // same answer. A sparse member that had no array gets one here with a single entry.
            // With no alternatives the type stays NULL, and that still counts as success.
            if (!representations.empty()) {
                member->id = representations[0].id;
                member->is_pointer = representations[0].is_pointer;
                member->bits = representations[0].bits;
                member->type = representations[0].type;
                member->representations = this->representations(representations);
            }
            return true;
        }
        int isPointer = 0;
        if (!QAVCdrTypeCode_isMemberPointer(typeCode, i, &isPointer) ||
            !QAVCdrTypeCode_getMemberBits(typeCode, i, &member->bits)) {
            return false;
        }
        member->is_pointer = (uint8_t)isPointer;
        if (kind == DDS_TK_UNION) {
            if (!QAVCdrTypeCode_getMemberLabelCount(typeCode, i, &member->label_count)) {
                return false;
            }
            std::vector<int32_t> labels;
            for (uint32_t j = 0; j < member->label_count; ++j) {
                int32_t label = 0;
                if (!QAVCdrTypeCode_getMemberLabel(typeCode, i, j, &label)) {
                    return false;
                }
                labels.push_back(label);
            }
            // One label is kept inline and two or more in an array; label_count tells a reader
            // which of the two places to look in.
            if (labels.size() == 1) {
                member->label = labels[0];
            } else if (labels.size() > 1) {
                member->labels = this->labels(labels);
            }
        }
        member->type = rebuild(QAVCdrTypeCode_getMemberType(typeCode, i), depth + 1);
        return member->type != NULL;
    }

    // Deques, because records hold raw pointers to each other and to the data of the inner
    // vectors. In a std::vector the records would move to new storage as it grew, and those
    // pointers would dangle. Nothing is removed before the arena itself goes.
    std::deque<DDS_TypeCode> codes_;
    std::deque<std::vector<char>> texts_;
    std::deque<std::vector<DDS_TypeCodeMember>> members_;
    std::deque<std::vector<int32_t>> labels_;
    std::deque<std::vector<uint32_t>> dimensions_;
    std::deque<std::vector<DDS_TypeCodeRepresentation>> representations_;
};
