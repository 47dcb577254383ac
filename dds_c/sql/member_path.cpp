// Member paths and enumerator names of filter expressions, resolved against the filter sample
// type tree (filter_sample.h).
//
// A path such as pos.x, points[3].y, m[1][2] or u.a becomes a member operand: the member's kind
// and type node, and steps 0..step_count that the evaluator follows from the start of a sample.
// Offset steps merge into a preceding offset step and the first one replaces the empty step a
// path starts with, so a member reached by offsets alone is a single offset step, which the
// generator turns into a fixed offset. Expressions come from remote peers: a path needing more
// steps than an operand holds is refused, and every text quoted in a message is copied bounded.

#include "dds_c/sql/member_path.h"

#include <cstdio>
#include <cstring>

#include "dds_c/dds_typecode.h"
#include "dds_c/types/dds_log.h"
#include "platform/osapi/heap.h"
#include "wire/cdr/typecode.h"

// Turns the text of a filter expression into operands. The member lookup loops over the names and
// bracketed indices of a path; for each it calls the name or the index function, which appends
// steps to the operand being built and returns the type that the next piece is resolved in. The
// running offset, the union flag and the key state travel through these calls, so pieces must be
// resolved from left to right. Any failure returns NULL up to the lookup, which frees the
// half-built operand. This thread's reason pointer decides whether a refusal is logged or stored
// for the caller.
thread_local DDS_SqlFilterLookupReason *DDS_SqlFilter_g_lookupReason = NULL;

namespace {

// A lookup's refusal: kept for the parser's line when a parse asks (the first one only), else
// logged.
template <typename... Args>
void DDS_SqlFilter_pathError(const char *method, const QAVLogMessageTemplate *messageTemplate, Args... args) {
    DDS_SqlFilterLookupReason *reason = DDS_SqlFilter_g_lookupReason;
    if (reason == NULL) {
        DDSLog_sqlError(method, messageTemplate, args...);
        return;
    }
    // A set what doubles as the mark that a reason is already held, so the owner of the structure
    // has to clear it before another refusal can be kept.
    if (reason->what != NULL) {
        return;
    }
    reason->what = messageTemplate;
    // Without arguments the format is copied as plain text, so a percent sign in it is not taken
    // for a conversion.
    if constexpr (sizeof...(args) == 0) {
        snprintf(reason->text, sizeof(reason->text), "%s", messageTemplate->format);
    } else {
        snprintf(reason->text, sizeof(reason->text), messageTemplate->format, args...);
    }
    // The kept text becomes part of another line, so the newline that ends a log format is
    // dropped. A text cut short by the buffer may have lost it already, hence the test.
    const size_t length = strlen(reason->text);
    if (length > 0 && reason->text[length - 1] == '\n') {
        reason->text[length - 1] = '\0';
    }
}

// Helpers report under these names too, so a message names the lookup or dereference function and
// not the internal helper that found the problem.
const char *const SYMBOL_LOOKUP = "DDS_SqlFilter_symbol_lookup";
const char *const ENUM_LOOKUP = "DDS_SqlFilter_enum_lookup";
const char *const MEMBER_NAME = "DDS_TypeCode_dereference_member_name";
const char *const MEMBER_ANON = "DDS_TypeCode_dereference_member_anon";

// A pointer step keeps its count in the low bits of its code, next to the kind, so the count mask
// is also the largest count one step can hold.
constexpr uint16_t DDS_SQLFILTER_STEP_COUNT_MAX = DDS_SQLFILTER_STEP_COUNT_MASK;

// Text of a path quoted in a message: at most this many characters.
constexpr size_t DDS_SQLFILTER_QUOTE_MAX = 255;

// Returned by value, so no allocation is needed. As a temporary it lives until the end of the full
// expression, which covers the error call that reads its text; the pointer must not be kept
// longer.
struct DDS_SqlFilterQuote {
    char text[DDS_SQLFILTER_QUOTE_MAX + 1];
};

// Copying stops at end, at a NUL or after 255 characters, whichever comes first: a path of 300
// characters gives its first 255 and the terminator in text[255]. With start at or past end the
// result is an empty string.
DDS_SqlFilterQuote DDS_SqlFilter_quote(const char *start, const char *end) {
    DDS_SqlFilterQuote quote;
    size_t length = 0;
    while (start + length < end && length < DDS_SQLFILTER_QUOTE_MAX && start[length] != '\0') {
        ++length;
    }
    memcpy(quote.text, start, length);
    quote.text[length] = '\0';
    return quote;
}

// A closing bracket does not end a name, so "a]" is looked up as one name of two characters.
bool DDS_SqlFilter_endsName(char c) {
    return c == '.' || c == '[' || c == '(' || c == ' ' || c == '\0';
}

bool DDS_SqlFilter_isOpening(const char *p, const char *end) {
    return p < end && (*p == '[' || *p == '(');
}

// Takes NULL because the index parser reports a missing number that way. Either closing form is
// accepted after either opening form.
bool DDS_SqlFilter_isClosing(const char *p, const char *end) {
    return p != NULL && p < end && (*p == ']' || *p == ')');
}

// Offset 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, and 8 stays 8. Alignments 0 and 1 return
// early, which also avoids a division by zero.
uint32_t DDS_SqlFilter_alignUp(uint32_t offset, uint32_t alignment) {
    return alignment <= 1 ? offset : (offset + alignment - 1) / alignment * alignment;
}

// A name of the type code against length characters of the expression, which need not end there.
bool DDS_SqlFilter_namesEqual(const char *name, const char *text, size_t length) {
    // The limit of length + 1 is enough to tell a longer name apart: "posX" against 3 characters
    // measures 4 and fails, while "po" measures 2. Only with equal lengths does memcmp run, so it
    // stays inside both texts.
    return name != NULL && strnlen(name, length + 1) == length && memcmp(name, text, length) == 0;
}

bool DDS_SqlFilter_isAggregate(DDS_TCKind kind) {
    return kind == DDS_TK_STRUCT || kind == DDS_TK_UNION || kind == DDS_TK_VALUE || kind == DDS_TK_SPARSE;
}

// ---- steps ----

DDS_SqlFilterPathStep *DDS_SqlFilter_lastStep(DDS_SqlFilterOperand *operand) {
    // step_count is the index of the last step, not the number of steps: a path of one step has
    // step_count 0, as does an empty path.
    return &operand->value.path.steps[operand->value.path.step_count];
}

uint16_t DDS_SqlFilter_stepKind(const DDS_SqlFilterPathStep *step) {
    return (uint16_t)(step->code & DDS_SQLFILTER_STEP_KIND_MASK);
}

// The step goes in place of the empty step a path starts with, else after the last one.
bool DDS_SqlFilter_appendStep(DDS_SqlFilterOperand *operand, const DDS_SqlFilterPathStep &step) {
    auto &path = operand->value.path;
    // The first append overwrites the empty step in slot 0 and leaves step_count at 0; the second
    // goes to slot 1. The limit is tested before the increment, so step_count stays below
    // DDS_SQLFILTER_PATH_STEP_MAX even when the path is refused.
    if (path.steps[path.step_count].code != DDS_SQLFILTER_STEP_EMPTY) {
        if (path.step_count + 1 >= DDS_SQLFILTER_PATH_STEP_MAX) {
            DDS_SqlFilter_pathError(SYMBOL_LOOKUP, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                                    "member path too long");
            return false;
        }
        ++path.step_count;
    }
    path.steps[path.step_count] = step;
    return true;
}

// Every field but the code starts at zero, so callers set only what their kind of step uses.
DDS_SqlFilterPathStep DDS_SqlFilter_step(uint16_t code) {
    DDS_SqlFilterPathStep step = {};
    step.code = code;
    return step;
}

// Offsets 8 and then 4 become one step of 12. After a step of another kind a zero offset would
// change nothing and is left out, which saves a slot.
bool DDS_SqlFilter_addOffsetStep(DDS_SqlFilterOperand *operand, uint32_t value) {
    DDS_SqlFilterPathStep *last = DDS_SqlFilter_lastStep(operand);
    if (DDS_SqlFilter_stepKind(last) == DDS_SQLFILTER_STEP_OFFSET) {
        last->value += value;
        return true;
    }
    // A member at offset 0 of a path with no step yet still gets its offset step.
    if (value == 0 && last->code != DDS_SQLFILTER_STEP_EMPTY) {
        return true;
    }
    DDS_SqlFilterPathStep step = DDS_SqlFilter_step(DDS_SQLFILTER_STEP_OFFSET);
    step.value = value;
    return DDS_SqlFilter_appendStep(operand, step);
}

// Pointers followed in a row share one step: a pointer member whose aliases add two more gives a
// single step with count 3. When the sum does not fit in the count bits, a new step is started
// instead.
bool DDS_SqlFilter_addPointerStep(DDS_SqlFilterOperand *operand, uint32_t count) {
    DDS_SqlFilterPathStep *last = DDS_SqlFilter_lastStep(operand);
    const uint32_t held = last->code & DDS_SQLFILTER_STEP_COUNT_MASK;
    if (DDS_SqlFilter_stepKind(last) == DDS_SQLFILTER_STEP_POINTER &&
        held + count <= DDS_SQLFILTER_STEP_COUNT_MAX) {
        last->code = (uint16_t)(DDS_SQLFILTER_STEP_POINTER | (held + count));
        return true;
    }
    // A larger count would spill into the kind bits of the code and turn the step into something
    // else.
    if (count > DDS_SQLFILTER_STEP_COUNT_MAX) {
        return false;
    }
    return DDS_SqlFilter_appendStep(operand,
                                    DDS_SqlFilter_step((uint16_t)(DDS_SQLFILTER_STEP_POINTER | count)));
}

// The check has to come before the load: at that point the path still stands on the sequence
// itself, while the load moves it on to the element buffer. Indexing later fills in the check
// through DDS_SqlFilter_lastSequenceCheck.
bool DDS_SqlFilter_addSequenceSteps(DDS_SqlFilterOperand *operand) {
    if (DDS_SqlFilter_stepKind(DDS_SqlFilter_lastStep(operand)) != DDS_SQLFILTER_STEP_SEQUENCE_CHECK &&
        !DDS_SqlFilter_appendStep(operand, DDS_SqlFilter_step(DDS_SQLFILTER_STEP_SEQUENCE_CHECK))) {
        return false;
    }
    DDS_SqlFilterPathStep load = DDS_SqlFilter_step((uint16_t)(DDS_SQLFILTER_STEP_LOAD + 1));
    load.aux = DDS_SQLFILTER_SEQUENCE_BUFFER_OFFSET;
    return DDS_SqlFilter_appendStep(operand, load);
}

// The sequence check that the index being read belongs to: the last one of the path.
DDS_SqlFilterPathStep *DDS_SqlFilter_lastSequenceCheck(DDS_SqlFilterOperand *operand) {
    // For m[1][2] on a sequence of sequences, resolving [1] has already appended the check of the
    // inner sequence, so the backward search for [2] finds the inner one and leaves the outer
    // index alone. The signed counter lets the loop end after slot 0.
    for (int32_t i = operand->value.path.step_count; i >= 0; --i) {
        DDS_SqlFilterPathStep *step = &operand->value.path.steps[i];
        if (DDS_SqlFilter_stepKind(step) == DDS_SQLFILTER_STEP_SEQUENCE_CHECK) {
            return step;
        }
    }
    return NULL;
}

// ---- members ----

bool DDS_SqlFilter_isNamed(const DDS_SqlTypeSupport_DynamicType *type,
                           const DDS_SqlTypeSupport_DynamicTypeMember *member, const char *name,
                           int32_t length) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    return DDS_SqlFilter_namesEqual(DDS_TypeCode_member_name(type->type_code, member->index, &ex), name,
                                    (size_t)length);
}

// The member named so in type or, when type has none, in its base types; *memberOffset is its
// running offset with type starting at start, *owner the type that declares it.
const DDS_SqlTypeSupport_DynamicTypeMember *DDS_SqlFilter_findMember(
    const DDS_SqlTypeSupport_DynamicType *type, const char *name, int32_t length, uint32_t start,
    uint32_t *memberOffset, const DDS_SqlTypeSupport_DynamicType **owner) {
    // A base is laid out first, as a whole; the type's own members follow it.
    uint32_t offset = start + (type->base_type != NULL ? type->base_type->size : 0);
    // Offsets are not stored but built up, so the members must be walked in order. With start 0
    // and no base, a 1-byte member takes offset 0, and a next member aligned to 4 moves from 1 to
    // 4.
    for (uint32_t i = 0; i < type->member_count; ++i) {
        const DDS_SqlTypeSupport_DynamicTypeMember *member = &type->members[i];
        offset = DDS_SqlFilter_alignUp(offset, member->alignment);
        if (DDS_SqlFilter_isNamed(type, member, name, length)) {
            *memberOffset = offset;
            *owner = type;
            return member;
        }
        uint32_t size = 0;
        DDS_TypeCode_get_member_size(type, member, &size);
        // Added only after the name test, so a match reports where the member begins, not where it
        // ends.
        offset += size;
    }
    // The base gets start and not the advanced offset, because it lies at the beginning of the
    // type. Searching it last means that a type's own member hides a base member of the same name.
    return type->base_type != NULL
               ? DDS_SqlFilter_findMember(type->base_type, name, length, start, memberOffset, owner)
               : NULL;
}

// Climbs through the base types and stops at the first key member; an error ends the search of
// that level only.
bool DDS_SqlFilter_hasKeyMember(const DDS_SqlTypeSupport_DynamicType *type) {
    for (; type != NULL; type = type->base_type) {
        DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
        const DDS_UnsignedLong count = DDS_TypeCode_member_count(type->type_code, &ex);
        for (DDS_UnsignedLong i = 0; i < count && ex == DDS_EXCEPTION_NONE; ++i) {
            if (DDS_TypeCode_is_member_key(type->type_code, i, &ex)) {
                return true;
            }
        }
    }
    return false;
}

// 1 exactly when every member on the path lies inside the key.
void DDS_SqlFilter_updateKeyOnly(const DDS_SqlTypeSupport_DynamicType *type,
                                 const DDS_SqlTypeSupport_DynamicType *owner,
                                 const DDS_SqlTypeSupport_DynamicTypeMember *member, int32_t *key_only) {
    // The state is -1 before any member, then 1 or 0. A first member outside the key gives 0, and
    // nothing here raises it again. After a 1, a nested member outside the key clears it only if
    // its type marks key members at all; in a key struct without such marks, every member counts
    // as key.
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // The member's index counts within the type that declares it, so the owner's type code must be
    // asked; for an inherited member, type would be the wrong one.
    if (DDS_TypeCode_is_member_key(owner->type_code, member->index, &ex)) {
        if (*key_only == -1) {
            *key_only = 1;
        }
    } else if (*key_only == -1) {
        *key_only = 0;
    } else if (*key_only == 1 && DDS_SqlFilter_hasKeyMember(type)) {
        *key_only = 0;
    }
}

// Entering a union: the steps to its member area and the check that its discriminator selects
// the member (completed once the member is known). *start moves to the member area.
bool DDS_SqlFilter_enterUnion(const DDS_SqlTypeSupport_DynamicType *type, DDS_SqlFilterOperand *steps,
                              uint32_t *start, DDS_Boolean *in_union, int32_t *key_only) {
    // For a union, contained_type is the type of its discriminator.
    const DDS_SqlTypeSupport_DynamicType *discriminator = type->contained_type;
    if (discriminator == NULL) {
        DDS_SqlFilter_pathError(MEMBER_NAME, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                                "parent->contained_type == NULL");
        return false;
    }
    // A discriminator of 4 bytes in a union aligned to 8 puts the member area at 8. The limit is
    // there because the distance is also stored in the 16-bit aux of the check.
    const uint32_t area = DDS_SqlFilter_alignUp(discriminator->size, type->alignment);
    if (area > INT16_MAX || !DDS_SqlFilter_addOffsetStep(steps, area)) {
        return false;
    }
    *start += area;
    *in_union = DDS_BOOLEAN_TRUE;
    // The offset step is already in place, so the check is reached at the member area; aux holds
    // the distance between that area and the union's start. The discriminator's kind is stored
    // with aliases resolved.
    DDS_SqlFilterPathStep check = DDS_SqlFilter_step(DDS_SQLFILTER_STEP_UNION_CHECK);
    check.value = (uint32_t)DDS_TypeCode_resolve_alias_kind(discriminator->type_code);
    check.aux = (int16_t)area;
    // Union members change with every sample: never part of the key.
    *key_only = 0;
    // The check must remain the last step until the member is found, because
    // DDS_TypeCode_dereference_member_name completes it through DDS_SqlFilter_lastStep.
    return DDS_SqlFilter_appendStep(steps, check);
}

// The discriminator lies at the start of the union, so it needs no union check, and the running
// offset stays unless its type adds a pointer.
const DDS_SqlTypeSupport_DynamicType *DDS_SqlFilter_discriminator(const DDS_SqlTypeSupport_DynamicType *type,
                                                                  DDS_SqlFilterOperand *steps,
                                                                  uint32_t *offset) {
    if (type->contained_type == NULL) {
        DDS_SqlFilter_pathError(MEMBER_NAME, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                                "parent->contained_type == NULL");
        return NULL;
    }
    // Needed when the union is where the path starts: it replaces the empty step with an offset of
    // 0. Otherwise it adds nothing.
    if (!DDS_SqlFilter_addOffsetStep(steps, 0)) {
        return NULL;
    }
    return DDS_TypeCode_add_indirection_steps(NULL, type->contained_type, steps, DDS_BOOLEAN_FALSE, offset);
}

}  // namespace

// For " -0x1F ]" it skips the space, notes the sign, switches to base 16, reads 31 and returns -31
// with *out_end at the bracket. It does not look at the bracket; callers test for it.
int32_t DDS_SqlFilter_parse_index(const char *text, const char *end, const char **out_end) {
    const char *p = text;
    while (p < end && *p == ' ') {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" is read as the decimal 0 and
    // stops at the x, where the caller then misses its bracket; "0xg" enters base 16, finds no
    // digit and gives NULL.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Growth stops above INT64_MAX / 32. Below that, value * 16 + 15 still fits in 64 bits, so a
    // digit string of any length cannot overflow.
    int64_t value = 0;
    const char *digits = p;
    for (; p < end; ++p) {
        int digit = -1;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (base == 16 && *p >= 'a' && *p <= 'f') {
            digit = *p - 'a' + 10;
        } else if (base == 16 && *p >= 'A' && *p <= 'F') {
            digit = *p - 'A' + 10;
        }
        if (digit < 0) {
            break;
        }
        // Saturates: any value past 32 bits is out of range whatever its exact size.
        value = value > INT64_MAX / 32 ? value : value * base + digit;
    }
    if (p == digits) {
        *out_end = NULL;
        return 0;
    }
    while (p < end && *p == ' ') {
        ++p;
    }
    *out_end = p;
    // The sign is applied in 64 bits before clamping, so -2147483648 comes out exactly instead of
    // being cut to INT32_MAX first.
    value = negative ? -value : value;
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

// The order follows the data: the member's own pointer, then the pointers among its aliases, then
// the sequence. A pointer member whose type is an alias of a sequence thus gets one pointer step,
// a check and a load, and ends with offset 0. On NULL, steps may already have been added, so the
// operand is to be dropped.
const DDS_SqlTypeSupport_DynamicType *DDS_TypeCode_add_indirection_steps(
    const DDS_SqlTypeSupport_DynamicTypeMember *, const DDS_SqlTypeSupport_DynamicType *type,
    DDS_SqlFilterOperand *steps, DDS_Boolean pointer, uint32_t *offset) {
    if (pointer) {
        if (!DDS_SqlFilter_addPointerStep(steps, 1)) {
            return NULL;
        }
        *offset = 0;
    }
    uint32_t pointers = 0;
    // Pointers are only counted here and added after the loop, so a chain whose type turns out
    // unusable adds no step for them. The depth limit ends a chain that is too long or circular.
    for (int depth = 0; type != NULL && type->kind == DDS_TK_ALIAS && depth < QAVCdrTypeCode_MAX_DEPTH;
         ++depth) {
        pointers += type->pointer ? 1 : 0;
        type = type->contained_type;
    }
    // A type that is still an alias here has hit the depth limit.
    if (type == NULL || type->kind == DDS_TK_ALIAS) {
        return NULL;
    }
    if (pointers > 0) {
        if (!DDS_SqlFilter_addPointerStep(steps, pointers)) {
            return NULL;
        }
        *offset = 0;
    }
    if (type->kind == DDS_TK_SEQUENCE) {
        if (!DDS_SqlFilter_addSequenceSteps(steps)) {
            return NULL;
        }
        *offset = 0;  // the elements live in their own buffer
    }
    return type;
}

const DDS_SqlTypeSupport_DynamicType *DDS_TypeCode_dereference_member_name(
    const DDS_SqlTypeSupport_DynamicType *type, const char *name, int32_t name_length, const char *text_end,
    DDS_Boolean *in_union, DDS_SqlFilterOperand *steps, uint32_t *offset, int32_t base_depth,
    uint32_t *found_offset, int32_t *key_only) {
    // Returns NULL without a message. DDS_SqlFilter_symbol_lookup therefore tests for an aggregate
    // itself before it steps over a dot.
    if (type == NULL || !DDS_SqlFilter_isAggregate(type->kind)) {
        return NULL;
    }
    // Where the type begins in the current block; for a union it is moved on to the member area
    // below.
    uint32_t start = *offset;
    // Runs only for a real lookup, not for a base search, and not when the union has been entered
    // already. The name _d stands for the discriminator and is handled before any check is added.
    if (type->kind == DDS_TK_UNION && !*in_union && base_depth == 0) {
        if (name_length == 2 && name[0] == '_' && name[1] == 'd') {
            return DDS_SqlFilter_discriminator(type, steps, offset);
        }
        if (!DDS_SqlFilter_enterUnion(type, steps, &start, in_union, key_only)) {
            return NULL;
        }
    }
    uint32_t memberOffset = 0;
    const DDS_SqlTypeSupport_DynamicType *owner = NULL;
    const DDS_SqlTypeSupport_DynamicTypeMember *member =
        DDS_SqlFilter_findMember(type, name, name_length, start, &memberOffset, &owner);
    if (member == NULL) {
        if (base_depth == 0) {
            DDS_SqlFilter_pathError(MEMBER_NAME, &DDS_LOG_SQLFILTER_MEMBER_NOT_FOUND_s,
                                    DDS_SqlFilter_quote(name, text_end).text);
        }
        return NULL;
    }
    if (base_depth > 0) {
        *found_offset = memberOffset;
        *offset = start + type->size;
        return member->type;
    }
    if (*in_union) {
        // Fills in the check that DDS_SqlFilter_enterUnion left as the last step, so this must
        // come before any step for the member is added. The flag is 1 for the union's default
        // member.
        DDS_SqlFilterPathStep *check = DDS_SqlFilter_lastStep(steps);
        const uint32_t index = (uint32_t)(member - type->members);
        DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
        check->aux2 = type->label_table;
        check->aux3 = index;
        check->flag = (int32_t)index == DDS_TypeCode_default_index(type->type_code, &ex) ? 1 : 0;
        *in_union = DDS_BOOLEAN_FALSE;
    }
    DDS_SqlFilter_updateKeyOnly(type, owner, member, key_only);
    if (found_offset != NULL) {
        *found_offset = memberOffset;
    }
    // The steps so far have reached start, so only the difference is added, while *offset keeps
    // the total that alignment is counted from. For a struct at 8 with a member at 12, the step
    // grows by 4 and *offset becomes 12.
    if (!DDS_SqlFilter_addOffsetStep(steps, memberOffset - start)) {
        return NULL;
    }
    *offset = memberOffset;
    // An array declared as a pointer stays in place; its elements are the pointers.
    return DDS_TypeCode_add_indirection_steps(member, member->type, steps,
                                              member->pointer && member->type->kind != DDS_TK_ARRAY, offset);
}

namespace {

// The flat index of the array indices at *p, one per dimension (row-major), or -1 (logged).
int64_t DDS_SqlFilter_readArrayIndices(const DDS_SqlTypeSupport_DynamicType *type, const char **p,
                                       const char *end) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    const DDS_UnsignedLong dimensions = DDS_TypeCode_array_dimension_count(type->type_code, &ex);
    int64_t flat = 0;
    DDS_UnsignedLong found = 0;
    // Brackets past the last dimension index the element, when it is itself indexable.
    while (found < dimensions && DDS_SqlFilter_isOpening(*p, end)) {
        const DDS_UnsignedLong dimension = DDS_TypeCode_array_dimension(type->type_code, found, &ex);
        const char *close = NULL;
        const int32_t index = DDS_SqlFilter_parse_index(*p + 1, end, &close);
        if (close == NULL) {
            DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_s, "array index is not a number");
            return -1;
        }
        // The zero test stands before dimension - 1, which would wrap to the largest unsigned
        // value. The sign is tested before the cast for the same reason.
        if (index < 0 || dimension == 0 || (DDS_UnsignedLong)index > dimension - 1) {
            DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_INDEX_RANGE_d, (int)dimension - 1);
            return -1;
        }
        if (!DDS_SqlFilter_isClosing(close, end)) {
            DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_BRACKET_MISSING);
            return -1;
        }
        // For dimensions 3 and 4, [1][2] gives 0 * 3 + 1 = 1 and then 1 * 4 + 2 = 6.
        flat = flat * dimension + index;
        ++found;
        *p = close + 1;
    }
    // A whole row cannot be selected: m[1] on an array of two dimensions is refused with the
    // counts 1 and 2.
    if (found != dimensions) {
        DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_DIMENSIONS_dd, (int)found, (int)dimensions);
        return -1;
    }
    return flat;
}

// The sequence index at *p, or -1 (logged, except for a missing closing bracket).
int64_t DDS_SqlFilter_readSequenceIndex(const DDS_SqlTypeSupport_DynamicType *type, const char **p,
                                        const char *end) {
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // A bound of 0 is treated as no bound: then only negative indices are refused here, and the
    // real length is left to the check step.
    const DDS_UnsignedLong bound = DDS_TypeCode_length(type->type_code, &ex);
    const char *close = NULL;
    const int32_t index = DDS_SqlFilter_parse_index(*p + 1, end, &close);
    if (close == NULL) {
        DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_s, "sequence index is not a number");
        return -1;
    }
    if (index < 0) {
        DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_INDEX_RANGE_d,
                                bound > 0 ? (int)bound - 1 : INT32_MAX);
        return -1;
    }
    if (bound > 0 && (DDS_UnsignedLong)index > bound - 1) {
        DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_SEQUENCE_RANGE_dd, (int)index,
                                (int)bound - 1);
        return -1;
    }
    if (!DDS_SqlFilter_isClosing(close, end)) {
        return -1;
    }
    *p = close + 1;
    return index;
}

}  // namespace

const DDS_SqlTypeSupport_DynamicType *DDS_TypeCode_dereference_member_anon(
    DDS_SqlFilterOperand *steps, const char **text, const char *text_end,
    const DDS_SqlTypeSupport_DynamicType *type, uint32_t *offset) {
    // Works on a copy, so *text stays where it was when the indices are refused.
    const char *p = *text;
    const DDS_SqlTypeSupport_DynamicType *element = type != NULL ? type->contained_type : NULL;
    DDS_Boolean elementPointer = DDS_BOOLEAN_FALSE;
    uint64_t delta = 0;
    if (type != NULL && type->kind == DDS_TK_ARRAY && element != NULL) {
        const int64_t flat = DDS_SqlFilter_readArrayIndices(type, &p, text_end);
        if (flat < 0) {
            return NULL;
        }
        // An array declared as a pointer holds a pointer per element.
        elementPointer = type->pointer;
        // Flat index 6 with elements of 4 bytes gives 24. Array elements lie in place, so this is
        // added to the running offset, whereas a sequence replaces it.
        delta = (uint64_t)flat * (elementPointer ? DDS_SQLTYPESUPPORT_POINTER_SIZE : element->size);
        *offset += (uint32_t)delta;
    } else if (type != NULL && type->kind == DDS_TK_SEQUENCE && element != NULL) {
        // Taken before the element's own steps are added; an element that is itself a sequence
        // appends a check of its own, which would then be the last one.
        DDS_SqlFilterPathStep *check = DDS_SqlFilter_lastSequenceCheck(steps);
        const int64_t index = DDS_SqlFilter_readSequenceIndex(type, &p, text_end);
        if (index < 0 || check == NULL) {
            return NULL;
        }
        check->aux3 = (uint32_t)index;
        // The offset now counts from the start of the element buffer.
        delta = (uint64_t)index * element->size;
        // The product is formed in 64 bits and tested before it is narrowed, so a large index
        // cannot wrap round to a small offset. The message gives the largest index that stays
        // within the limit.
        if (delta > DDS_SQLTYPESUPPORT_FOOTPRINT_MAX) {
            DDS_SqlFilter_pathError(
                MEMBER_ANON, &DDS_LOG_SQLFILTER_SEQUENCE_RANGE_dd, (int)index,
                (int)(DDS_SQLTYPESUPPORT_FOOTPRINT_MAX / (element->size ? element->size : 1)));
            return NULL;
        }
        *offset = (uint32_t)delta;
    } else {
        DDS_SqlFilter_pathError(MEMBER_ANON, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s,
                                "Neither array or sequence being indexed");
        return NULL;
    }
    *text = p;
    // Index 0 of a sequence adds no step, since the path already stands at the start of the buffer
    // after the load.
    if (!DDS_SqlFilter_addOffsetStep(steps, (uint32_t)delta)) {
        return NULL;
    }
    return DDS_TypeCode_add_indirection_steps(NULL, element, steps, elementPointer, offset);
}

// ---- the three functions of the environment ----

namespace {

DDS_SqlFilterOperand *DDS_SqlFilter_newOperand(const char *method) {
    DDS_SqlFilterOperand *operand = NULL;
    if (QAVOsapiHeap_allocateStructure(&operand, DDS_SqlFilterOperand) == NULL) {
        DDS_SqlFilter_pathError(method, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s, "out of memory");
        return NULL;
    }
    // Means that no member has been seen yet; DDS_SqlFilter_updateKeyOnly relies on it to
    // recognise the first one.
    operand->key_only = -1;
    return operand;
}

// Resolves the name or index at *p in type; *p moves past it.
const DDS_SqlTypeSupport_DynamicType *DDS_SqlFilter_resolveStep(DDS_SqlFilterOperand *operand,
                                                                const DDS_SqlTypeSupport_DynamicType *type,
                                                                const char **p, const char *end,
                                                                uint32_t *offset, DDS_Boolean *in_union) {
    const char *name = *p;
    while (*p < end && !DDS_SqlFilter_endsName(**p)) {
        ++*p;
    }
    if (*p > name) {
        uint32_t found = 0;
        return DDS_TypeCode_dereference_member_name(type, name, (int32_t)(*p - name), end, in_union, operand,
                                                    offset, 0, &found, &operand->key_only);
    }
    // Reached only when no name character was read, so points[3] takes two calls: the first stops
    // at the bracket, the second reads the index.
    if (DDS_SqlFilter_isOpening(*p, end)) {
        return DDS_TypeCode_dereference_member_anon(operand, p, end, type, offset);
    }
    // Nothing to resolve: an empty name (".." or a path that starts or ends with ".").
    DDS_SqlFilter_pathError(MEMBER_NAME, &DDS_LOG_SQLFILTER_MEMBER_NOT_FOUND_s,
                            DDS_SqlFilter_quote(name, end).text);
    return NULL;
}

}  // namespace

// For points[3].y the first pass resolves points and stays on the bracket, the second reads [3]
// and steps over the dot, and the third resolves y and reaches the end. The caller owns the
// returned operand and releases it with DDS_SqlFilter_free.
DDS_SqlFilterOperand *DDS_SqlFilter_symbol_lookup(const char *start, const char *end,
                                                  const struct DDS_SqlTypeSupport_DynamicType *type) {
    if (start == NULL || type == NULL) {
        DDS_SqlFilter_pathError(SYMBOL_LOOKUP, &DDS_LOG_BAD_PARAMETER_s, start == NULL ? "start" : "type");
        return NULL;
    }
    if (end == NULL) {
        end = start + strlen(start);
    }
    DDS_SqlFilterOperand *operand = DDS_SqlFilter_newOperand(SYMBOL_LOOKUP);
    if (operand == NULL) {
        return NULL;
    }
    operand->operand_class = DDS_SQLFILTER_CLASS_PATH;
    // Must be set before the first step is resolved, because appending tests for it to decide
    // between replacing and adding.
    operand->value.path.steps[0].code = DDS_SQLFILTER_STEP_EMPTY;
    uint32_t offset = 0;
    DDS_Boolean inUnion = DDS_BOOLEAN_FALSE;
    const DDS_SqlTypeSupport_DynamicType *current = type;
    const char *p = start;
    for (;;) {
        const DDS_SqlTypeSupport_DynamicType *member =
            DDS_SqlFilter_resolveStep(operand, current, &p, end, &offset, &inUnion);
        if (member == NULL) {
            break;
        }
        // Reaching end counts as a NUL, so the character at end is not read. A space also ends the
        // path.
        const char c = p < end ? *p : '\0';
        if (c == '\0' || c == ' ') {
            if (DDS_SqlTypeSupport_is_constructed_kind(member->kind)) {
                DDS_SqlFilter_pathError(SYMBOL_LOOKUP, &DDS_LOG_SQLFILTER_NOT_PRIMITIVE_s,
                                        DDS_SqlFilter_quote(start, end).text);
                break;
            }
            // The dereference functions return types with their aliases removed, so this is the
            // underlying kind. member_type points into the type tree and is not a copy, so the
            // tree has to outlive the operand.
            operand->kind = (uint32_t)member->kind;
            operand->member_type = member;
            return operand;
        }
        if (c == '.') {
            if (!DDS_SqlFilter_isAggregate(member->kind)) {
                DDS_SqlFilter_pathError(SYMBOL_LOOKUP, &DDS_LOG_SQLFILTER_NOT_AGGREGATE_s,
                                        DDS_SqlFilter_quote(start, end).text);
                break;
            }
            ++p;
        } else if (c != '[' && c != '(') {
            // Text glued to a closing bracket: "m[1]x".
            DDS_SqlFilter_pathError(MEMBER_NAME, &DDS_LOG_SQLFILTER_MEMBER_NOT_FOUND_s,
                                    DDS_SqlFilter_quote(p, end).text);
            break;
        }
        current = member;
    }
    // Each refusal in the loop ends here, so the steps gathered so far are released together with
    // the operand.
    DDS_SqlFilter_free(operand);
    return NULL;
}

DDS_SqlFilterOperand *DDS_SqlFilter_enum_lookup(const char *start, const char *end,
                                                const DDS_SqlFilterOperand *enum_member) {
    if (start == NULL) {
        DDS_SqlFilter_pathError(ENUM_LOOKUP, &DDS_LOG_BAD_PARAMETER_s, "start");
        return NULL;
    }
    if (end == NULL) {
        end = start + strlen(start);
    }
    DDS_SqlFilterOperand *result = DDS_SqlFilter_newOperand(ENUM_LOOKUP);
    if (result == NULL) {
        return NULL;
    }
    const DDS_TypeCode *enumCode =
        enum_member != NULL ? DDS_SqlTypeSupport_DynamicType_get_type_code(enum_member->member_type) : NULL;
    DDS_ExceptionCode_t ex = DDS_EXCEPTION_NONE;
    // Strips aliases up to the depth limit. A code that is still an alias afterwards fails the
    // enumeration test below, as does a missing enum_member.
    for (int depth = 0; enumCode != NULL && DDS_TypeCode_kind(enumCode, &ex) == DDS_TK_ALIAS &&
                        depth < QAVCdrTypeCode_MAX_DEPTH;
         ++depth) {
        enumCode = DDS_TypeCode_content_type(enumCode, &ex);
    }
    if (enumCode == NULL || DDS_TypeCode_kind(enumCode, &ex) != DDS_TK_ENUM) {
        DDS_SqlFilter_pathError(ENUM_LOOKUP, &DDS_LOG_SQLFILTER_NOT_ENUM_s,
                                DDS_SqlFilter_quote(start, end).text);
        DDS_SqlFilter_free(result);
        return NULL;
    }
    // Everything up to end belongs to the name; spaces are not trimmed here, so end must be
    // exactly where the name stops.
    const size_t length = (size_t)(end - start);
    const DDS_UnsignedLong count = DDS_TypeCode_member_count(enumCode, &ex);
    for (DDS_UnsignedLong i = 0; i < count && ex == DDS_EXCEPTION_NONE; ++i) {
        if (DDS_SqlFilter_namesEqual(DDS_TypeCode_member_name(enumCode, i, &ex), start, length)) {
            // The enumerator becomes a plain constant: one with ordinal 2 turns into the long
            // value 2.
            result->kind = DDS_TK_LONG;
            result->operand_class = DDS_SQLFILTER_CLASS_IMMEDIATE;
            result->value.long_value = DDS_TypeCode_member_ordinal(enumCode, i, &ex);
            return result;
        }
    }
    // An unknown enumerator gives NULL without a message, unlike the refusals above.
    DDS_SqlFilter_free(result);
    return NULL;
}

// Releases the operand's own block only; the types it points to belong to the type tree.
void DDS_SqlFilter_free(DDS_SqlFilterOperand *operand) {
    QAVOsapiHeap_freeStructure(operand);
}
