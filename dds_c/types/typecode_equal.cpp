// Whether two type codes describe the same type. Both are read through the accessors (and the
// wire layer's getters for the fields the accessors do not show), so a native type code compares
// equal to its serialized form; nested type codes are followed to a bounded depth.

#include <cstring>

#include "dds_c/types/typecode_impl.h"
#include "wire/cdr/typecode.h"

namespace {

// Reads attributes of both type codes; the first failure is kept and every later read is moot.
class DDSTypeCodePair {
public:
    // Only the two pointers are kept, so both type codes must outlive the pair. One pair serves
    // one nesting level; deeper levels get their own in DDSTypeCode_equalAt.
    DDSTypeCodePair(const DDS_TypeCode *a, const DDS_TypeCode *b) : a_(a), b_(b) {}

    DDS_ExceptionCode_t failure() const { return failure_; }

    // The same answer from both through accessor (type code, arguments..., exception).
    template <class Accessor, class... Args>
    bool same(Accessor accessor, Args... args) {
        DDS_ExceptionCode_t exA = DDS_EXCEPTION_NONE;
        DDS_ExceptionCode_t exB = DDS_EXCEPTION_NONE;
        const auto answerA = accessor(a_, args..., &exA);
        const auto answerB = accessor(b_, args..., &exB);
        // The exceptions are looked at before the answers, because two failed reads would both
        // return the same default, such as 0, and pass for equal.
        return noted(exA) && noted(exB) && answerA == answerB;
    }

    bool sameText(const char *(*accessor)(const DDS_TypeCode *, DDS_UnsignedLong, DDS_ExceptionCode_t *),
                  DDS_UnsignedLong index) {
        DDS_ExceptionCode_t exA = DDS_EXCEPTION_NONE;
        DDS_ExceptionCode_t exB = DDS_EXCEPTION_NONE;
        const char *textA = accessor(a_, index, &exA);
        const char *textB = accessor(b_, index, &exB);
        // Names are compared by content; same() would compare the two addresses. The exception
        // tests also shield strcmp from null, since an accessor that returns null for a name sets
        // an exception.
        return noted(exA) && noted(exB) && strcmp(textA, textB) == 0;
    }

    bool sameName() {
        DDS_ExceptionCode_t exA = DDS_EXCEPTION_NONE;
        DDS_ExceptionCode_t exB = DDS_EXCEPTION_NONE;
        const char *nameA = DDS_TypeCode_name(a_, &exA);
        const char *nameB = DDS_TypeCode_name(b_, &exB);
        return noted(exA) && noted(exB) && strcmp(nameA, nameB) == 0;
    }

    // A field the wire layer reads and the accessors do not show (bits, visibility, modifier).
    template <class T, class Getter, class... Args>
    bool sameField(Getter getter, Args... args) {
        // T has to be the type the getter writes through its last argument. These getters report
        // success by their return value, so a failure is entered as BAD_TYPECODE, and since that
        // code is not NONE, noted returns false.
        T valueA{};
        T valueB{};
        if (!getter(a_, args..., &valueA) || !getter(b_, args..., &valueB)) {
            return noted(DDS_EXCEPTION_BAD_TYPECODE);
        }
        return valueA == valueB;
    }

    // Nested type codes from the same accessor; both absent is equal.
    template <class Accessor, class... Args>
    bool sameNested(int depth, Accessor accessor, Args... args);

    bool noted(DDS_ExceptionCode_t ex) {
        if (ex != DDS_EXCEPTION_NONE && failure_ == DDS_EXCEPTION_NONE) {
            failure_ = ex;
        }
        return ex == DDS_EXCEPTION_NONE;
    }

private:
    const DDS_TypeCode *a_;
    const DDS_TypeCode *b_;
    DDS_ExceptionCode_t failure_ = DDS_EXCEPTION_NONE;
};

bool DDSTypeCode_equalAt(const DDS_TypeCode *a, const DDS_TypeCode *b, int depth,
                         DDS_ExceptionCode_t *failure);

template <class Accessor, class... Args>
bool DDSTypeCodePair::sameNested(int depth, Accessor accessor, Args... args) {
    DDS_ExceptionCode_t exA = DDS_EXCEPTION_NONE;
    DDS_ExceptionCode_t exB = DDS_EXCEPTION_NONE;
    const DDS_TypeCode *nestedA = accessor(a_, args..., &exA);
    const DDS_TypeCode *nestedB = accessor(b_, args..., &exB);
    if (!noted(exA) || !noted(exB)) {
        return false;
    }
    // A null without an exception comes from DDS_TypeCode_concrete_base_type for a type with no
    // base. Two such types agree; one with a base and one without do not.
    if (nestedA == nullptr || nestedB == nullptr) {
        return nestedA == nestedB;
    }
    DDS_ExceptionCode_t nestedFailure = DDS_EXCEPTION_NONE;
    const bool equal = DDSTypeCode_equalAt(nestedA, nestedB, depth + 1, &nestedFailure);
    // A failure deep inside is entered in this pair too, so it climbs to the top and reaches the
    // caller as an exception instead of a plain "not equal".
    return noted(nestedFailure) && equal;
}

bool DDSTypeCode_sameMember(DDSTypeCodePair &pair, const DDS_TypeCode *a, DDS_TCKind kind, DDS_UnsignedLong i,
                            int depth) {
    if (!pair.sameText(DDS_TypeCode_member_name, i)) {
        return false;
    }
    // Enum members end here: the accessors below would refuse the kind and turn a valid comparison
    // into BAD_KIND.
    if (kind == DDS_TK_ENUM) {
        return pair.same(DDS_TypeCode_member_ordinal, i);
    }
    if (!pair.same(DDS_TypeCode_is_member_key, i) || !pair.same(DDS_TypeCode_is_member_required, i) ||
        !pair.same(DDS_TypeCode_member_representation_count, i)) {
        return false;
    }
    if (kind == DDS_TK_UNION) {
        if (!pair.same(DDS_TypeCode_member_label_count, i)) {
            return false;
        }
        // The exception can be ignored, as pair.same has just read this count without failure and
        // found it equal in both, so the count of a bounds the loop for the other type code as
        // well.
        DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
        const DDS_UnsignedLong labels = DDS_TypeCode_member_label_count(a, i, &ex);
        for (DDS_UnsignedLong j = 0; j < labels; ++j) {
            if (!pair.same(DDS_TypeCode_member_label, i, j)) {
                return false;
            }
        }
    }
    if ((kind == DDS_TK_STRUCT || kind == DDS_TK_VALUE) &&
        !pair.sameField<int16_t>(QAVCdrTypeCode_getMemberBits, (uint32_t)i)) {
        return false;
    }
    // Struct and union members are stored as public whatever was asked, so visibility can set
    // apart only these kinds.
    if ((kind == DDS_TK_VALUE || kind == DDS_TK_SPARSE) &&
        !pair.sameField<int16_t>(QAVCdrTypeCode_getMemberVisibility, (uint32_t)i)) {
        return false;
    }
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_UnsignedLong representations = DDS_TypeCode_member_representation_count(a, i, &ex);
    // Runs once, with j = 0, for kinds other than sparse. The id is asked for sparse members only,
    // since DDS_TypeCode_member_representation_id raises BAD_KIND for the others.
    for (DDS_UnsignedLong j = 0; j < representations; ++j) {
        if ((kind == DDS_TK_SPARSE && !pair.same(DDS_TypeCode_member_representation_id, i, j)) ||
            !pair.same(DDS_TypeCode_is_member_representation_pointer, i, j) ||
            !pair.sameNested(depth, DDS_TypeCode_member_representation_type, i, j)) {
            return false;
        }
    }
    return true;
}

// Member i is compared with member i, so order counts: a struct with x then y differs from one
// with y then x.
bool DDSTypeCode_sameMembers(DDSTypeCodePair &pair, const DDS_TypeCode *a, DDS_TCKind kind, int depth) {
    if (!pair.same(DDS_TypeCode_member_count)) {
        return false;
    }
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_UnsignedLong count = DDS_TypeCode_member_count(a, &ex);
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        if (!DDSTypeCode_sameMember(pair, a, kind, i, depth)) {
            return false;
        }
    }
    return true;
}

// Dimensions are compared one by one, not by total size: 2 by 3 differs from 3 by 2 and, already
// by the count, from a single 6.
bool DDSTypeCode_sameArray(DDSTypeCodePair &pair, const DDS_TypeCode *a, int depth) {
    if (!pair.same(DDS_TypeCode_array_dimension_count)) {
        return false;
    }
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_UnsignedLong dimensions = DDS_TypeCode_array_dimension_count(a, &ex);
    for (DDS_UnsignedLong i = 0; i < dimensions; ++i) {
        if (!pair.same(DDS_TypeCode_array_dimension, i)) {
            return false;
        }
    }
    return pair.sameNested(depth, DDS_TypeCode_content_type);
}

// What sets two type codes of the same kind apart.
bool DDSTypeCode_sameBody(DDSTypeCodePair &pair, const DDS_TypeCode *a, DDS_TCKind kind, int depth) {
    switch (kind) {
        case DDS_TK_STRUCT:
        case DDS_TK_ENUM:
            return pair.sameName() && DDSTypeCode_sameMembers(pair, a, kind, depth);
        case DDS_TK_UNION:
            return pair.sameName() && pair.same(DDS_TypeCode_default_index) &&
                   pair.sameNested(depth, DDS_TypeCode_discriminator_type) &&
                   DDSTypeCode_sameMembers(pair, a, kind, depth);
        case DDS_TK_VALUE:
        case DDS_TK_SPARSE:
            return pair.sameName() && pair.sameField<int16_t>(QAVCdrTypeCode_getTypeModifier) &&
                   pair.sameNested(depth, DDS_TypeCode_concrete_base_type) &&
                   DDSTypeCode_sameMembers(pair, a, kind, depth);
        // An alias is compared as itself and not resolved, so an alias of long does not equal
        // long: their kinds already differ.
        case DDS_TK_ALIAS:
            return pair.sameName() && pair.same(DDS_TypeCode_is_alias_pointer) &&
                   pair.sameNested(depth, DDS_TypeCode_content_type);
        case DDS_TK_STRING:
        case DDS_TK_WSTRING:
            return pair.same(DDS_TypeCode_length);
        case DDS_TK_SEQUENCE:
            return pair.same(DDS_TypeCode_length) && pair.sameNested(depth, DDS_TypeCode_content_type);
        case DDS_TK_ARRAY:
            return DDSTypeCode_sameArray(pair, a, depth);
        default:
            return true;  // the primitive kinds have nothing but their kind
    }
}

bool DDSTypeCode_equalAt(const DDS_TypeCode *a, const DDS_TypeCode *b, int depth,
                         DDS_ExceptionCode_t *failure) {
    // The top level is depth 0. Reaching the limit is reported as BAD_TYPECODE, not as a
    // difference, and it also ends the recursion for a type code that contains itself.
    if (depth >= QAVCdrTypeCode_MAX_DEPTH) {
        *failure = DDS_EXCEPTION_BAD_TYPECODE;
        return false;
    }
    DDSTypeCodePair pair(a, b);
    // The kinds must agree before DDSTypeCode_sameBody runs, as it picks its tests by the kind of
    // a alone.
    if (!pair.same(DDS_TypeCode_kind)) {
        *failure = pair.failure();
        return false;
    }
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const bool equal = DDSTypeCode_sameBody(pair, a, DDS_TypeCode_kind(a, &ex), depth);
    *failure = pair.failure();
    return equal && *failure == DDS_EXCEPTION_NONE;
}

}  // namespace

extern "C" DDS_Boolean DDS_TypeCode_equal(const DDS_TypeCode *self, const DDS_TypeCode *other,
                                          DDS_ExceptionCode_t *ex) {
    DDSTypeCode_setException(ex, DDS_EXCEPTION_NONE);
    if (self == nullptr || other == nullptr) {
        DDSTypeCode_setException(ex, DDS_EXCEPTION_BAD_PARAM);
        return DDS_BOOLEAN_FALSE;
    }
    DDS_ExceptionCode_t failure = DDS_EXCEPTION_NONE;
    // A type code equals itself without being read, so no exception arises here even if its
    // contents are malformed. Otherwise failure carries the first read error, and a true result
    // always comes with NONE.
    const bool equal = self == other || DDSTypeCode_equalAt(self, other, 0, &failure);
    DDSTypeCode_setException(ex, failure);
    return equal ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}
