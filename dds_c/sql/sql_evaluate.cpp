// The SQL filter's evaluator: one forward pass over a program's instruction words.
//
// A compare word sets the result of the most recent comparison and its valid flag; the jumps
// after it test that result. A comparison is valid only when both operands are present, and a
// member is absent when its path cannot be followed in this sample (an element beyond a
// sequence's length, a union member not selected, a NULL pointer). An absent member is no
// failure: the jumps that follow an invalid comparison fall through, which is what makes
// "u.x = 1 AND y = 2" answer as "y = 2" alone when u does not hold x.
//
// Jumps only go forward, so the pass ends. The state lives on the caller's stack and the
// program block is only read: several threads may run one program at once. Nothing here
// allocates or recurses.
//
// The block is our own compiler's output, yet every word, descriptor and pool string is read
// only inside the block's recorded size: a damaged program answers FALSE with a log line
// rather than reading past its end.

#include <cstring>

#include "dds_c/sql/sql_evaluate.h"

namespace {

const char *const DDS_SQLFILTER_EVALUATE_METHOD = "DDS_SqlFilter_evaluate";

void DDSSqlFilter_logEvaluation(const char *text) {
    DDSLog_sqlError(DDS_SQLFILTER_EVALUATE_METHOD, &DDS_LOG_SQLFILTER_s, text);
}

// Samples are the caller's records and steps may land on any offset the layout gives, so
// values are copied out rather than read through cast pointers.
template <typename T>
T DDSSqlFilter_load(const void *address) {
    T value;
    memcpy(&value, address, sizeof(value));
    return value;
}

// ---- kinds ----

enum class DDSSqlFilterFamily { SIGNED32, UNSIGNED32, DOUBLE, BOOLEAN, LONGLONG, ULONGLONG, TEXT, UNKNOWN };

DDSSqlFilterFamily DDSSqlFilter_familyOf(uint32_t kind) {
    switch (kind) {
        case DDS_TK_SHORT:
        case DDS_TK_LONG:
            return DDSSqlFilterFamily::SIGNED32;
        case DDS_TK_USHORT:
        case DDS_TK_ULONG:
        case DDS_TK_OCTET:
        case DDS_TK_ENUM:
            return DDSSqlFilterFamily::UNSIGNED32;
        case DDS_TK_FLOAT:
        case DDS_TK_DOUBLE:
            return DDSSqlFilterFamily::DOUBLE;
        case DDS_TK_BOOLEAN:
            return DDSSqlFilterFamily::BOOLEAN;
        case DDS_TK_LONGLONG:
            return DDSSqlFilterFamily::LONGLONG;
        case DDS_TK_ULONGLONG:
            return DDSSqlFilterFamily::ULONGLONG;
        case DDS_TK_CHAR:
        case DDS_TK_STRING:
        case DDS_TK_WCHAR:
        case DDS_TK_WSTRING:
            return DDSSqlFilterFamily::TEXT;
        default:
            return DDSSqlFilterFamily::UNKNOWN;
    }
}

// ---- operand data ----

// The count data words of an operand at *ip, after one padding word when aligned8 asks for an
// 8-aligned start; moves *ip past them. NULL (logged) when they run past the block.
// Requires: *ip is at most context->code_end.
const uint32_t *DDSSqlFilter_takeWords(const DDS_SqlFilterFetchContext *context, const uint32_t **ip,
                                       int32_t count, bool aligned8) {
    const int32_t padding = (aligned8 && ((uintptr_t)*ip & 7u) != 0) ? 1 : 0;
    if (context->code_end - *ip < padding + count) {
        DDSSqlFilter_logEvaluation("instruction beyond the program");
        return nullptr;
    }
    const uint32_t *data = *ip + padding;
    *ip = data + count;
    return data;
}

// Where an operand of class 1 or 4 finds its member: the sample plus the offset word, or the
// end of its path. NULL when the member is absent or the operand unreadable (*present says).
const char *DDSSqlFilter_memberAddress(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                       const uint32_t **ip, int32_t *present) {
    *present = DDS_SQLFILTER_FETCH_UNREADABLE;
    const uint32_t *word = DDSSqlFilter_takeWords(context, ip, 1, false);
    if (word == nullptr) {
        return nullptr;
    }
    if (operand_class == DDS_SQLFILTER_CLASS_OFFSET) {
        *present = DDS_SQLFILTER_FETCH_PRESENT;
        return context->sample + *word;
    }
    int32_t step_count = 0;
    const DDS_SqlFilterPathStep *steps =
        DDS_SqlFilter_get_path_descriptor(context->program, *word, &step_count);
    if (steps == nullptr) {
        DDSSqlFilter_logEvaluation("path descriptor out of range");
        return nullptr;
    }
    const char *address = DDS_SqlFilter_follow_steps(context->sample, steps, step_count);
    *present = (address != nullptr) ? DDS_SQLFILTER_FETCH_PRESENT : DDS_SQLFILTER_FETCH_ABSENT;
    return address;
}

// Where a scalar operand's value is: the instruction stream for an immediate (words of it, the
// first 8-aligned when aligned8), the member otherwise. *immediate tells which.
const void *DDSSqlFilter_scalarSource(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                      const uint32_t **ip, int32_t immediate_words, bool aligned8,
                                      bool *immediate, int32_t *present) {
    *immediate = (operand_class == DDS_SQLFILTER_CLASS_IMMEDIATE);
    switch (operand_class) {
        case DDS_SQLFILTER_CLASS_IMMEDIATE: {
            const uint32_t *data = DDSSqlFilter_takeWords(context, ip, immediate_words, aligned8);
            *present = (data != nullptr) ? DDS_SQLFILTER_FETCH_PRESENT : DDS_SQLFILTER_FETCH_UNREADABLE;
            return data;
        }
        case DDS_SQLFILTER_CLASS_OFFSET:
        case DDS_SQLFILTER_CLASS_PATH:
            return DDSSqlFilter_memberAddress(context, operand_class, ip, present);
        default:
            // Absolute addresses are never generated here, and pool strings are not scalars.
            DDSSqlFilter_logEvaluation("unrecognized operand class");
            *present = DDS_SQLFILTER_FETCH_UNREADABLE;
            return nullptr;
    }
}

int32_t DDSSqlFilter_unreadableKind(int32_t *present) {
    DDSSqlFilter_logEvaluation("unrecognized operand kind");
    *present = DDS_SQLFILTER_FETCH_UNREADABLE;
    return 0;
}

// The pointer a string or wide string member holds; a NULL pointer makes the member absent.
const void *DDSSqlFilter_textPointer(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                     const uint32_t **ip, int32_t *present) {
    const char *slot = DDSSqlFilter_memberAddress(context, operand_class, ip, present);
    if (slot == nullptr) {
        return nullptr;
    }
    const void *text = DDSSqlFilter_load<const void *>(slot);
    if (text == nullptr) {
        *present = DDS_SQLFILTER_FETCH_ABSENT;
    }
    return text;
}

// A string of the program's pool: the word is its offset from the start of the pool, and the
// string must end inside the block.
const char *DDSSqlFilter_poolString(const DDS_SqlFilterFetchContext *context, const uint32_t **ip,
                                    int32_t *present) {
    *present = DDS_SQLFILTER_FETCH_UNREADABLE;
    const uint32_t *word = DDSSqlFilter_takeWords(context, ip, 1, false);
    if (word == nullptr) {
        return nullptr;
    }
    const DDS_SqlFilterProgram *program = context->program;
    const uint64_t start = (uint64_t)program->pool_offset + *word;
    const char *block = (const char *)program;
    if (start >= program->block_size || memchr(block + start, '\0', program->block_size - start) == nullptr) {
        DDSSqlFilter_logEvaluation("pool string out of range");
        return nullptr;
    }
    *present = DDS_SQLFILTER_FETCH_PRESENT;
    return block + start;
}

// ---- steps ----

// The discriminator before a union's member area selects the member the step names, or, when
// no label holds the discriminator's value, the step names the default member.
bool DDSSqlFilter_unionSelects(const char *member_area, const DDS_SqlFilterPathStep *step) {
    int32_t discriminator = 0;
    if (!DDS_SqlFilter_read_discriminator(step->value, member_area - step->aux, &discriminator)) {
        return false;
    }
    const int32_t found = DDS_SqlFilter_find_union_label(step->aux2, discriminator);
    if (found >= 0) {
        return (uint32_t)found == step->aux3;
    }
    return step->flag != 0;
}

// The address after one step, or NULL when the member is absent.
const char *DDSSqlFilter_takeStep(const char *address, const DDS_SqlFilterPathStep *step) {
    switch (step->code & DDS_SQLFILTER_STEP_KIND_MASK) {
        case DDS_SQLFILTER_STEP_POINTER:
            for (int32_t i = 0; i < (step->code & DDS_SQLFILTER_STEP_COUNT_MASK) && address != nullptr; ++i) {
                address = DDSSqlFilter_load<const char *>(address);
            }
            return address;
        case DDS_SQLFILTER_STEP_LOAD:
            return DDSSqlFilter_load<const char *>(address + step->aux);
        case DDS_SQLFILTER_STEP_OFFSET:
            return address + step->value;
        case DDS_SQLFILTER_STEP_UNION_CHECK:
            return DDSSqlFilter_unionSelects(address, step) ? address : nullptr;
        case DDS_SQLFILTER_STEP_SEQUENCE_CHECK: {
            const DDS_Long length =
                DDSSqlFilter_load<DDS_Long>(address + DDS_SQLFILTER_SEQUENCE_LENGTH_OFFSET);
            return (length > 0 && (uint32_t)length > step->aux3) ? address : nullptr;
        }
        default:
            return address;
    }
}

// ---- values and comparison rules ----

// One fetched operand. Texts keep their single character (char, wide char) as a value until
// the comparison makes a one-character text of it.
struct DDSSqlFilterValue {
    DDSSqlFilterFamily family;
    uint32_t kind;
    union {
        int32_t s;
        uint32_t u;
        double d;
        int64_t ll;
        uint64_t ull;
        const void *text;
    };
};

// How a pair of operands is compared; NONE for a pair no rule covers.
enum class DDSSqlFilterRule { NONE, SIGNED32, UNSIGNED32, DOUBLE, BOOLEAN, LONGLONG, ULONGLONG, TEXT, MATCH };

DDSSqlFilterRule DDSSqlFilter_ruleOf(DDSSqlFilterFamily left, DDSSqlFilterFamily right, bool match) {
    using F = DDSSqlFilterFamily;
    using R = DDSSqlFilterRule;
    if (left == F::TEXT || right == F::TEXT) {
        if (left != right) {
            return R::NONE;
        }
        return match ? R::MATCH : R::TEXT;
    }
    if (match) {
        return R::NONE;
    }
    const auto either = [&](F a, F b) { return (left == a && right == b) || (left == b && right == a); };
    if (left == F::SIGNED32 && right == F::SIGNED32) {
        return R::SIGNED32;
    }
    if (either(F::SIGNED32, F::UNSIGNED32) || (left == F::UNSIGNED32 && right == F::UNSIGNED32)) {
        return R::UNSIGNED32;
    }
    if (either(F::SIGNED32, F::DOUBLE) || (left == F::DOUBLE && right == F::DOUBLE)) {
        return R::DOUBLE;
    }
    if (left == F::BOOLEAN && right == F::BOOLEAN) {
        return R::BOOLEAN;
    }
    if (either(F::SIGNED32, F::LONGLONG) || (left == F::LONGLONG && right == F::LONGLONG)) {
        return R::LONGLONG;
    }
    if (either(F::SIGNED32, F::ULONGLONG) || either(F::UNSIGNED32, F::ULONGLONG) ||
        either(F::LONGLONG, F::ULONGLONG) || (left == F::ULONGLONG && right == F::ULONGLONG)) {
        return R::ULONGLONG;
    }
    return R::NONE;
}

double DDSSqlFilter_asDouble(const DDSSqlFilterValue &v) {
    return (v.family == DDSSqlFilterFamily::SIGNED32) ? (double)v.s : v.d;
}

int64_t DDSSqlFilter_asLongLong(const DDSSqlFilterValue &v) {
    return (v.family == DDSSqlFilterFamily::SIGNED32) ? (int64_t)v.s : v.ll;
}

// A 32-bit signed operand meets unsigned ones by its bit pattern, zero-extended.
uint64_t DDSSqlFilter_asUnsignedLongLong(const DDSSqlFilterValue &v) {
    switch (v.family) {
        case DDSSqlFilterFamily::SIGNED32:
        case DDSSqlFilterFamily::UNSIGNED32:
            return (uint64_t)v.u;
        case DDSSqlFilterFamily::LONGLONG:
            return (uint64_t)v.ll;
        default:
            return v.ull;
    }
}

// A char or wide char becomes a one-character text in holder.
struct DDSSqlFilterTextHolder {
    char narrow[2];
    DDS_Wchar wide[2];
};

DDS_SqlFilterText DDSSqlFilter_asText(const DDSSqlFilterValue &v, DDSSqlFilterTextHolder *holder) {
    switch (v.kind) {
        case DDS_TK_CHAR:
            holder->narrow[0] = (char)v.s;
            holder->narrow[1] = '\0';
            return DDS_SqlFilterText{holder->narrow, DDS_BOOLEAN_FALSE};
        case DDS_TK_WCHAR:
            holder->wide[0] = v.u;
            holder->wide[1] = 0;
            return DDS_SqlFilterText{holder->wide, DDS_BOOLEAN_TRUE};
        case DDS_TK_WSTRING:
            return DDS_SqlFilterText{v.text, DDS_BOOLEAN_TRUE};
        default:
            return DDS_SqlFilterText{v.text, DDS_BOOLEAN_FALSE};
    }
}

int32_t DDSSqlFilter_sign(bool below, bool above) {
    return below ? -1 : (above ? 1 : 0);
}

int32_t DDSSqlFilter_apply(DDSSqlFilterRule rule, const DDSSqlFilterValue &left,
                           const DDSSqlFilterValue &right) {
    switch (rule) {
        case DDSSqlFilterRule::SIGNED32:
            return DDSSqlFilter_sign(left.s<right.s, left.s> right.s);
        case DDSSqlFilterRule::UNSIGNED32:
            return DDSSqlFilter_sign(left.u<right.u, left.u> right.u);
        case DDSSqlFilterRule::DOUBLE:
            return DDS_SqlFilter_compare_doubles(DDSSqlFilter_asDouble(left), DDSSqlFilter_asDouble(right));
        case DDSSqlFilterRule::BOOLEAN:
            return ((left.u != 0) == (right.u != 0)) ? 0 : 1;
        case DDSSqlFilterRule::LONGLONG:
            return DDS_SqlFilter_compare_longlong(DDSSqlFilter_asLongLong(left),
                                                  DDSSqlFilter_asLongLong(right));
        case DDSSqlFilterRule::ULONGLONG:
            return DDS_SqlFilter_compare_ulonglong(DDSSqlFilter_asUnsignedLongLong(left),
                                                   DDSSqlFilter_asUnsignedLongLong(right));
        default: {
            DDSSqlFilterTextHolder leftHolder;
            DDSSqlFilterTextHolder rightHolder;
            const DDS_SqlFilterText leftText = DDSSqlFilter_asText(left, &leftHolder);
            const DDS_SqlFilterText rightText = DDSSqlFilter_asText(right, &rightHolder);
            return (rule == DDSSqlFilterRule::MATCH) ? DDS_SqlFilter_match_strings(leftText, rightText)
                                                     : DDS_SqlFilter_compare_strings(leftText, rightText);
        }
    }
}

// Fetches one operand with the fetcher of its kind's family.
void DDSSqlFilter_fetchValue(const DDS_SqlFilterFetchContext *context, uint32_t kind, int32_t operand_class,
                             const uint32_t **ip, DDSSqlFilterValue *value, int32_t *present) {
    value->family = DDSSqlFilter_familyOf(kind);
    value->kind = kind;
    value->ull = 0;
    switch (value->family) {
        case DDSSqlFilterFamily::SIGNED32:
            value->s = DDS_SqlFilter_fetch_signed(context, operand_class, kind, ip, present);
            return;
        case DDSSqlFilterFamily::UNSIGNED32:
        case DDSSqlFilterFamily::BOOLEAN:
            value->u = DDS_SqlFilter_fetch_unsigned(context, operand_class, kind, ip, present);
            return;
        case DDSSqlFilterFamily::DOUBLE:
            value->d = DDS_SqlFilter_fetch_double(context, operand_class, kind, ip, present);
            return;
        case DDSSqlFilterFamily::LONGLONG:
            value->ll = DDS_SqlFilter_fetch_longlong(context, operand_class, kind, ip, present);
            return;
        case DDSSqlFilterFamily::ULONGLONG:
            value->ull = DDS_SqlFilter_fetch_ulonglong(context, operand_class, kind, ip, present);
            return;
        case DDSSqlFilterFamily::TEXT:
            if (kind == DDS_TK_CHAR) {
                value->s = DDS_SqlFilter_fetch_signed(context, operand_class, kind, ip, present);
            } else if (kind == DDS_TK_WCHAR) {
                value->u = DDS_SqlFilter_fetch_unsigned(context, operand_class, kind, ip, present);
            } else if (kind == DDS_TK_STRING) {
                value->text = DDS_SqlFilter_fetch_string(context, operand_class, kind, ip, present);
            } else {
                value->text = DDS_SqlFilter_fetch_wstring(context, operand_class, kind, ip, present);
            }
            return;
        default:
            DDSSqlFilter_unreadableKind(present);
            return;
    }
}

// ---- the evaluation ----

struct DDSSqlFilterEvaluation {
    DDS_SqlFilterFetchContext context;
    const uint32_t *ip;
    int32_t result;  // sign orders the most recent comparison's left against its right
    bool valid;      // both operands of the most recent comparison were present
};

// Sets up the evaluation; false (logged) when the header does not describe a block in which
// code can lie. The code runs from its start to the path area (or the block's end).
bool DDSSqlFilter_start(const DDS_SqlFilterProgram *program, const void *sample, DDSSqlFilterEvaluation *e) {
    const uint32_t codeEnd =
        ((program->path_offset < program->block_size) ? program->path_offset : program->block_size) & ~3u;
    if (((uintptr_t)program & 7u) != 0 || program->code_offset < sizeof(DDS_SqlFilterProgram) ||
        (program->code_offset & 3u) != 0 || program->code_offset >= codeEnd) {
        DDSSqlFilter_logEvaluation("damaged program header");
        return false;
    }
    const char *block = (const char *)program;
    e->context.program = program;
    e->context.sample = (const char *)sample;
    e->context.code_end = (const uint32_t *)(block + codeEnd);
    e->ip = (const uint32_t *)(block + program->code_offset);
    e->result = 0;
    e->valid = false;
    return true;
}

// A jump moves forward by its distance when the most recent comparison is valid and the
// relation holds for it. False (logged) for the invalid relation or a target outside the block.
bool DDSSqlFilter_jump(DDSSqlFilterEvaluation *e, uint32_t word) {
    if (!e->valid) {
        ++e->ip;
        return true;
    }
    const int32_t r = e->result;
    bool taken = false;
    switch ((word >> 25) & 7u) {
        case DDS_SQLFILTER_REL_ALWAYS:
            taken = true;
            break;
        case DDS_SQLFILTER_REL_NE:
            taken = (r != 0);
            break;
        case DDS_SQLFILTER_REL_LE:
            taken = (r <= 0);
            break;
        case DDS_SQLFILTER_REL_LT:
            taken = (r < 0);
            break;
        case DDS_SQLFILTER_REL_GE:
            taken = (r >= 0);
            break;
        case DDS_SQLFILTER_REL_GT:
            taken = (r > 0);
            break;
        case DDS_SQLFILTER_REL_EQ:
            taken = (r == 0);
            break;
        default:
            DDSSqlFilter_logEvaluation("unknown compare relationship");
            return false;
    }
    if (!taken) {
        ++e->ip;
        return true;
    }
    // A distance of 0 would repeat the jump for ever.
    const uint32_t distance = word & 0x01FFFFFFu;
    if (distance == 0 || distance >= (uint64_t)(e->context.code_end - e->ip)) {
        DDSSqlFilter_logEvaluation("instruction beyond the program");
        return false;
    }
    e->ip += distance;
    return true;
}

// Runs one compare word and its operands. False (logged) when the program cannot be read on.
bool DDSSqlFilter_compare(DDSSqlFilterEvaluation *e, uint32_t word) {
    const uint32_t leftKind = (word >> 17) & 0x7FFu;
    const uint32_t rightKind = (word >> 6) & 0x7FFu;
    const int32_t leftClass = (int32_t)((word >> 3) & 7u);
    const int32_t rightClass = (int32_t)(word & 7u);
    const bool match = (word >> 28) == DDS_SQLFILTER_OP_MATCH;
    const DDSSqlFilterFamily leftFamily = DDSSqlFilter_familyOf(leftKind);
    if (match && leftFamily != DDSSqlFilterFamily::TEXT) {
        DDSSqlFilter_logEvaluation("special compare on non-string operand");
        return false;
    }
    const uint32_t *ip = e->ip + 1;
    DDSSqlFilterValue left;
    DDSSqlFilterValue right;
    int32_t leftPresent = DDS_SQLFILTER_FETCH_UNREADABLE;
    int32_t rightPresent = DDS_SQLFILTER_FETCH_UNREADABLE;
    DDSSqlFilter_fetchValue(&e->context, leftKind, leftClass, &ip, &left, &leftPresent);
    if (leftPresent == DDS_SQLFILTER_FETCH_UNREADABLE) {
        return false;
    }
    DDSSqlFilter_fetchValue(&e->context, rightKind, rightClass, &ip, &right, &rightPresent);
    if (rightPresent == DDS_SQLFILTER_FETCH_UNREADABLE) {
        return false;
    }
    // Decided from the kinds alone, so a pair no rule covers is refused whatever the sample holds.
    const DDSSqlFilterRule rule = DDSSqlFilter_ruleOf(leftFamily, right.family, match);
    if (rule == DDSSqlFilterRule::NONE) {
        DDSSqlFilter_logEvaluation("operands not comparable");
        return false;
    }
    e->ip = ip;
    e->valid = (leftPresent == DDS_SQLFILTER_FETCH_PRESENT && rightPresent == DDS_SQLFILTER_FETCH_PRESENT);
    if (e->valid) {
        e->result = DDSSqlFilter_apply(rule, left, right);
    }
    return true;
}

}  // namespace

// ---- paths ----

const DDS_SqlFilterPathStep *DDS_SqlFilter_get_path_descriptor(const DDS_SqlFilterProgram *program,
                                                               uint32_t descriptor_offset,
                                                               int32_t *step_count) {
    const uint64_t start = (uint64_t)program->path_offset + descriptor_offset;
    if (start + DDS_SQLFILTER_PATH_STEPS_OFFSET > program->block_size) {
        return nullptr;
    }
    const char *descriptor = (const char *)program + start;
    if (((uintptr_t)descriptor % alignof(DDS_SqlFilterPathStep)) != 0) {
        return nullptr;
    }
    const int32_t count = DDSSqlFilter_load<int32_t>(descriptor);
    if (count < 0 || count >= DDS_SQLFILTER_PATH_STEP_MAX ||
        start + DDS_SQLFILTER_PATH_STEPS_OFFSET + ((uint64_t)count + 1) * sizeof(DDS_SqlFilterPathStep) >
            program->block_size) {
        return nullptr;
    }
    *step_count = count;
    return reinterpret_cast<const DDS_SqlFilterPathStep *>(descriptor + DDS_SQLFILTER_PATH_STEPS_OFFSET);
}

const char *DDS_SqlFilter_follow_steps(const void *sample, const DDS_SqlFilterPathStep *steps,
                                       int32_t step_count) {
    const char *address = (const char *)sample;
    for (int32_t i = 0; i <= step_count && address != nullptr; ++i) {
        address = DDSSqlFilter_takeStep(address, &steps[i]);
    }
    return address;
}

const char *DDS_SqlFilter_follow_path(const void *sample, const char *path_base, uint32_t descriptor_offset) {
    const char *descriptor = path_base + descriptor_offset;
    return DDS_SqlFilter_follow_steps(
        sample, reinterpret_cast<const DDS_SqlFilterPathStep *>(descriptor + DDS_SQLFILTER_PATH_STEPS_OFFSET),
        DDSSqlFilter_load<int32_t>(descriptor));
}

DDS_Boolean DDS_SqlFilter_read_discriminator(uint32_t kind, const void *address, int32_t *value) {
    switch (kind) {
        case DDS_TK_BOOLEAN:
        case DDS_TK_CHAR:
        case DDS_TK_OCTET:
            *value = DDSSqlFilter_load<uint8_t>(address);
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_SHORT:
            *value = DDSSqlFilter_load<int16_t>(address);
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_USHORT:
            *value = DDSSqlFilter_load<uint16_t>(address);
            return DDS_BOOLEAN_TRUE;
        case DDS_TK_LONG:
        case DDS_TK_ULONG:
        case DDS_TK_ENUM:
        case DDS_TK_WCHAR:
            *value = DDSSqlFilter_load<int32_t>(address);
            return DDS_BOOLEAN_TRUE;
        default:
            return DDS_BOOLEAN_FALSE;
    }
}

int32_t DDS_SqlFilter_find_union_label(const int32_t *label_table, int32_t value) {
    if (label_table == nullptr || label_table[0] <= 0) {
        return -1;
    }
    const int32_t *pairs = label_table + 2;
    int32_t low = 0;
    int32_t high = label_table[0] - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const int32_t label = pairs[2 * middle];
        if (label == value) {
            return pairs[2 * middle + 1];
        }
        if (label < value) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return -1;
}

// ---- fetchers ----

int32_t DDS_SqlFilter_fetch_signed(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                   uint32_t kind, const uint32_t **ip, int32_t *present) {
    if (kind != DDS_TK_SHORT && kind != DDS_TK_LONG && kind != DDS_TK_CHAR) {
        return DDSSqlFilter_unreadableKind(present);
    }
    bool immediate = false;
    const void *source = DDSSqlFilter_scalarSource(context, operand_class, ip, 1, false, &immediate, present);
    if (source == nullptr) {
        return 0;
    }
    const int32_t whole = immediate ? DDSSqlFilter_load<int32_t>(source) : 0;
    switch (kind) {
        case DDS_TK_SHORT:
            return immediate ? (int16_t)whole : DDSSqlFilter_load<int16_t>(source);
        case DDS_TK_CHAR:
            return immediate ? (int8_t)whole : DDSSqlFilter_load<int8_t>(source);
        default:
            return immediate ? whole : DDSSqlFilter_load<int32_t>(source);
    }
}

uint32_t DDS_SqlFilter_fetch_unsigned(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                      uint32_t kind, const uint32_t **ip, int32_t *present) {
    uint32_t size = 0;
    switch (kind) {
        case DDS_TK_BOOLEAN:
        case DDS_TK_OCTET:
            size = 1;
            break;
        case DDS_TK_USHORT:
            size = 2;
            break;
        case DDS_TK_ULONG:
        case DDS_TK_ENUM:
        case DDS_TK_WCHAR:
            size = 4;
            break;
        default:
            return (uint32_t)DDSSqlFilter_unreadableKind(present);
    }
    bool immediate = false;
    const void *source = DDSSqlFilter_scalarSource(context, operand_class, ip, 1, false, &immediate, present);
    if (source == nullptr) {
        return 0;
    }
    // An immediate is a whole word, a member only as wide as its kind.
    if (immediate) {
        const uint32_t whole = DDSSqlFilter_load<uint32_t>(source);
        return (size == 1) ? (uint8_t)whole : (size == 2) ? (uint16_t)whole : whole;
    }
    if (size == 1) {
        return DDSSqlFilter_load<uint8_t>(source);
    }
    return (size == 2) ? DDSSqlFilter_load<uint16_t>(source) : DDSSqlFilter_load<uint32_t>(source);
}

double DDS_SqlFilter_fetch_double(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                  uint32_t kind, const uint32_t **ip, int32_t *present) {
    if (kind != DDS_TK_FLOAT && kind != DDS_TK_DOUBLE) {
        return DDSSqlFilter_unreadableKind(present);
    }
    // Immediates of both kinds are doubles on an 8-octet boundary of memory.
    bool immediate = false;
    const void *source = DDSSqlFilter_scalarSource(context, operand_class, ip, 2, true, &immediate, present);
    if (source == nullptr) {
        return 0.0;
    }
    if (!immediate && kind == DDS_TK_FLOAT) {
        return DDSSqlFilter_load<float>(source);
    }
    return DDSSqlFilter_load<double>(source);
}

int64_t DDS_SqlFilter_fetch_longlong(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                     uint32_t kind, const uint32_t **ip, int32_t *present) {
    return (int64_t)DDS_SqlFilter_fetch_ulonglong(context, operand_class, kind, ip, present);
}

uint64_t DDS_SqlFilter_fetch_ulonglong(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                       uint32_t kind, const uint32_t **ip, int32_t *present) {
    if (kind != DDS_TK_LONGLONG && kind != DDS_TK_ULONGLONG) {
        return (uint64_t)DDSSqlFilter_unreadableKind(present);
    }
    bool immediate = false;
    const void *source = DDSSqlFilter_scalarSource(context, operand_class, ip, 2, false, &immediate, present);
    if (source == nullptr) {
        return 0;
    }
    if (immediate) {
        // Two words, the low one first, whatever the host's byte order.
        const uint32_t *words = static_cast<const uint32_t *>(source);
        return ((uint64_t)words[1] << 32) | words[0];
    }
    return DDSSqlFilter_load<uint64_t>(source);
}

const char *DDS_SqlFilter_fetch_string(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                       uint32_t kind, const uint32_t **ip, int32_t *present) {
    if (kind != DDS_TK_STRING) {
        DDSSqlFilter_unreadableKind(present);
        return nullptr;
    }
    switch (operand_class) {
        case DDS_SQLFILTER_CLASS_POOL_STRING:
            return DDSSqlFilter_poolString(context, ip, present);
        case DDS_SQLFILTER_CLASS_OFFSET:
        case DDS_SQLFILTER_CLASS_PATH:
            return static_cast<const char *>(DDSSqlFilter_textPointer(context, operand_class, ip, present));
        default:
            DDSSqlFilter_logEvaluation("unrecognized operand class");
            *present = DDS_SQLFILTER_FETCH_UNREADABLE;
            return nullptr;
    }
}

const DDS_Wchar *DDS_SqlFilter_fetch_wstring(const DDS_SqlFilterFetchContext *context, int32_t operand_class,
                                             uint32_t kind, const uint32_t **ip, int32_t *present) {
    if (kind != DDS_TK_WSTRING) {
        DDSSqlFilter_unreadableKind(present);
        return nullptr;
    }
    // The pool holds one-octet strings only: a wide string is always a member.
    if (operand_class != DDS_SQLFILTER_CLASS_OFFSET && operand_class != DDS_SQLFILTER_CLASS_PATH) {
        DDSSqlFilter_logEvaluation("unrecognized operand class");
        *present = DDS_SQLFILTER_FETCH_UNREADABLE;
        return nullptr;
    }
    return static_cast<const DDS_Wchar *>(DDSSqlFilter_textPointer(context, operand_class, ip, present));
}

// ---- comparison helpers ----

int32_t DDS_SqlFilter_compare_strings(DDS_SqlFilterText left, DDS_SqlFilterText right) {
    const auto at = [](const DDS_SqlFilterText &text, size_t i) -> int64_t {
        if (text.wide) {
            return (int32_t) static_cast<const DDS_Wchar *>(text.characters)[i];
        }
        return (signed char)static_cast<const char *>(text.characters)[i];
    };
    for (size_t i = 0;; ++i) {
        const int64_t l = at(left, i);
        const int64_t r = at(right, i);
        if (l != r) {
            if (r == 0) {
                return 1;
            }
            if (l == 0) {
                return -1;
            }
            return (l < r) ? -1 : 1;
        }
        if (l == 0) {
            return 0;
        }
    }
}

int32_t DDS_SqlFilter_compare_doubles(double left, double right) {
    // Ordered tests rather than the sign of left - right: infinities of one sign are equal here,
    // where their difference would be a NaN. A NaN on either side still answers positive.
    if (left < right) {
        return -1;
    }
    return (left == right) ? 0 : 1;
}

int32_t DDS_SqlFilter_compare_longlong(int64_t left, int64_t right) {
    return DDSSqlFilter_sign(left<right, left> right);
}

int32_t DDS_SqlFilter_compare_ulonglong(uint64_t left, uint64_t right) {
    return DDSSqlFilter_sign(left<right, left> right);
}

// ---- the filter's evaluate and query functions ----

DDS_Boolean DDS_SqlFilter_evaluate(void *filter_data, void *program, const void *sample) {
    (void)filter_data;
    if (program == nullptr || sample == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    DDSSqlFilterEvaluation e;
    if (!DDSSqlFilter_start(static_cast<const DDS_SqlFilterProgram *>(program), sample, &e)) {
        return DDS_BOOLEAN_FALSE;
    }
    for (;;) {
        if (e.ip >= e.context.code_end) {
            DDSSqlFilter_logEvaluation("instruction beyond the program");
            return DDS_BOOLEAN_FALSE;
        }
        const uint32_t word = *e.ip;
        bool goOn = false;
        switch (word >> 28) {
            case DDS_SQLFILTER_OP_RETURN:
                return ((word & 0x0FFFFFFFu) != 0) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
            case DDS_SQLFILTER_OP_JUMP:
                goOn = DDSSqlFilter_jump(&e, word);
                break;
            case DDS_SQLFILTER_OP_COMPARE:
            case DDS_SQLFILTER_OP_MATCH:
                goOn = DDSSqlFilter_compare(&e, word);
                break;
            default:
                DDSSqlFilter_logEvaluation("unrecognized opcode");
                break;
        }
        if (!goOn) {
            return DDS_BOOLEAN_FALSE;
        }
    }
}

DDS_Long DDS_SqlFilter_get_program_wordI(void *filter_data, void *program) {
    (void)filter_data;
    return (program != nullptr) ? static_cast<const DDS_SqlFilterProgram *>(program)->key_only : 0;
}
