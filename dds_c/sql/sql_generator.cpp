// The SQL filter code generator: the parser's productions add comparison and logical nodes,
// literals and parameter values; build_program lays the finished tree out as a program block.
//
// The generator owns everything it makes until build_program hands the block out. Operands
// that the environment's lookups made are released with the environment's free when the
// caller asks (free_members), on success and failure alike, so an aborted parse leaks
// nothing. Every table grows by the environment's step for it, or by half its size when that is
// more: an expression of n terms then costs O(n) copying rather than O(n^2 / step), which
// matters because a remote reader's expression may be of any length. A growth that fails sets
// the table's status and fails the operation, and the parse then aborts.
//
// Type rules are checked on copies: a parameter slot or literal slot handed in is never
// changed, so a parameter used twice (an enum name against an enum member, then against a
// string member) means the same thing both times.

#include "dds_c/sql/sql_generator.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "dds_c/dds_typecode.h"

namespace {

// ---- table growth ----

void *DDS_SqlFilterGenerator_reallocArray(void *block, size_t count, size_t size) {
    if (count == 0 || count > SIZE_MAX / size) {
        return NULL;
    }
    return realloc(block, count * size);
}

// What a table of capacity entries (or octets) grows by at least: the environment's increment,
// or half the capacity when that is more.
int64_t DDS_SqlFilterGenerator_growthStep(int64_t capacity, int64_t increment) {
    return capacity / 2 > increment ? capacity / 2 : increment;
}

// The capacity for index: the growth step + 1 more, or the step + 1 + index more when that
// does not reach it. FALSE when the result leaves the 32-bit range.
bool DDS_SqlFilterGenerator_grownCapacity(int32_t capacity, int32_t increment, int32_t index,
                                          int32_t *grown) {
    int64_t next = (int64_t)capacity + DDS_SqlFilterGenerator_growthStep(capacity, increment) + 1;
    if (next <= index) {
        next += index;
    }
    if (next > INT32_MAX) {
        return false;
    }
    *grown = (int32_t)next;
    return true;
}

bool DDS_SqlFilterGenerator_ensureParameter(DDS_SqlFilterGenerator *self, int32_t index) {
    if (index < self->parameter_capacity) {
        return true;
    }
    int32_t capacity = 0;
    void *grown = NULL;
    if (DDS_SqlFilterGenerator_grownCapacity(self->parameter_capacity, self->environment.parameter_increment,
                                             index, &capacity)) {
        grown = DDS_SqlFilterGenerator_reallocArray(self->parameters, (size_t)capacity,
                                                    sizeof(DDS_SqlFilterParameter));
    }
    if (grown == NULL) {
        self->status = DDS_SQLFILTER_STATUS_NO_MEMORY;
        return false;
    }
    self->parameters = (DDS_SqlFilterParameter *)grown;
    memset(self->parameters + self->parameter_capacity, 0,
           (size_t)(capacity - self->parameter_capacity) * sizeof(DDS_SqlFilterParameter));
    self->parameter_capacity = capacity;
    return true;
}

// Room for one more node. FALSE with status -5 when the table cannot grow.
bool DDS_SqlFilterGenerator_ensureNode(DDS_SqlFilterGenerator *self) {
    if (self->node_count < self->node_capacity) {
        return true;
    }
    int64_t capacity =
        (int64_t)self->node_capacity +
        DDS_SqlFilterGenerator_growthStep(self->node_capacity, self->environment.node_increment);
    void *grown = NULL;
    if (capacity <= INT32_MAX) {
        grown = DDS_SqlFilterGenerator_reallocArray(self->nodes, (size_t)capacity, sizeof(DDS_SqlFilterNode));
    }
    if (grown == NULL) {
        self->status = DDS_SQLFILTER_STATUS_NODE_TABLE;
        return false;
    }
    self->nodes = (DDS_SqlFilterNode *)grown;
    self->node_capacity = (int32_t)capacity;
    return true;
}

// The next node, zeroed, not yet counted: the caller fills it and then commits it.
DDS_SqlFilterNode *DDS_SqlFilterGenerator_add_node(DDS_SqlFilterGenerator *self, int32_t kind) {
    if (!DDS_SqlFilterGenerator_ensureNode(self)) {
        return NULL;
    }
    DDS_SqlFilterNode *node = &self->nodes[self->node_count];
    memset(node, 0, sizeof(*node));
    node->kind = kind;
    node->left_child = -1;
    node->right_child = -1;
    node->parent = -1;
    return node;
}

int32_t DDS_SqlFilterGenerator_commitNode(DDS_SqlFilterGenerator *self, size_t code_octets) {
    self->code_estimate += code_octets;
    self->last_node = self->node_count;
    return self->node_count++;
}

// ---- the string pool ----

char *DDS_SqlFilterGenerator_pool(const DDS_SqlFilterGenerator *self) {
    return (char *)self->program + self->program->pool_offset;
}

// Copies [start, end) and a NUL into the pool: the string's pool offset, or -1 (status -6).
int64_t DDS_SqlFilterGenerator_addString(DDS_SqlFilterGenerator *self, const char *start, const char *end) {
    if (start == NULL || end == NULL || end < start) {
        self->status = DDS_SQLFILTER_STATUS_INVALID;
        return -1;
    }
    size_t length = (size_t)(end - start);
    size_t poolCapacity = self->program_capacity - self->program->pool_offset;
    if (length >= UINT32_MAX - self->pool_used) {
        self->status = DDS_SQLFILTER_STATUS_NO_MEMORY;
        return -1;
    }
    if (self->pool_used + length + 1 > poolCapacity) {
        size_t increment = (size_t)DDS_SqlFilterGenerator_growthStep((int64_t)poolCapacity,
                                                                     self->environment.pool_increment);
        size_t grownPool = poolCapacity + increment + (increment < length + 1 ? length + 1 : 0);
        void *grown = realloc(self->program, self->program->pool_offset + grownPool);
        if (grown == NULL) {
            self->status = DDS_SQLFILTER_STATUS_NO_MEMORY;
            return -1;
        }
        self->program = (DDS_SqlFilterProgram *)grown;
        self->program_capacity = self->program->pool_offset + grownPool;
    }
    char *copy = DDS_SqlFilterGenerator_pool(self) + self->pool_used;
    if (length > 0) {
        memcpy(copy, start, length);
    }
    copy[length] = '\0';
    int64_t offset = (int64_t)self->pool_used;
    self->pool_used += length + 1;
    return offset;
}

// ---- literals and parameter values ----

void DDS_SqlFilterGenerator_setConstant(DDS_SqlFilterOperand *operand, uint32_t kind, int32_t operand_class) {
    operand->kind = kind;
    operand->operand_class = operand_class;
    operand->value.longlong_value = 0;
    operand->link = NULL;
    operand->member_type = NULL;
    operand->key_only = -1;
}

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_nextLiteral(DDS_SqlFilterGenerator *self, uint32_t kind,
                                                         int32_t operand_class) {
    DDS_SqlFilterOperand *slot = &self->literals[self->next_literal];
    self->next_literal = (self->next_literal + 1) % DDS_SQLFILTER_LITERAL_SLOTS;
    DDS_SqlFilterGenerator_setConstant(slot, kind | DDS_SQLFILTER_LITERAL_BIT, operand_class);
    return slot;
}

bool DDS_SqlFilterGenerator_isConstant(const DDS_SqlFilterOperand *operand) {
    return (operand->kind & (DDS_SQLFILTER_LITERAL_BIT | DDS_SQLFILTER_PARAMETER_BIT)) != 0;
}

// Releases what a lookup made; literals and parameter values belong to the generator.
void DDS_SqlFilterGenerator_freeMember(DDS_SqlFilterGenerator *self, DDS_SqlFilterOperand *operand) {
    if (operand != NULL && !DDS_SqlFilterGenerator_isConstant(operand)) {
        self->environment.free(operand);
    }
}

// The parameter slot for index, made to exist and counted as set.
DDS_SqlFilterParameter *DDS_SqlFilterGenerator_parameterSlot(DDS_SqlFilterGenerator *self, int32_t index) {
    if (index < 0) {
        self->status = DDS_SQLFILTER_STATUS_PARAMETER_RANGE;
        return NULL;
    }
    if (!DDS_SqlFilterGenerator_ensureParameter(self, index)) {
        return NULL;
    }
    if (index > self->parameter_highest) {
        self->parameter_highest = index;
    }
    DDS_SqlFilterParameter *slot = &self->parameters[index];
    slot->set = 1;
    return slot;
}

}  // namespace

bool DDS_SqlFilterGenerator_ensure_label(DDS_SqlFilterGenerator *self, int32_t label) {
    if (label < self->label_capacity) {
        return true;
    }
    int32_t capacity = 0;
    void *grown = NULL;
    if (DDS_SqlFilterGenerator_grownCapacity(self->label_capacity, self->environment.label_increment, label,
                                             &capacity)) {
        grown = DDS_SqlFilterGenerator_reallocArray(self->labels, (size_t)capacity, sizeof(int32_t));
    }
    if (grown == NULL) {
        self->status = DDS_SQLFILTER_STATUS_LABEL_TABLE;
        return false;
    }
    self->labels = (int32_t *)grown;
    for (int32_t i = self->label_capacity; i < capacity; ++i) {
        self->labels[i] = -1;
    }
    self->label_capacity = capacity;
    return true;
}

// ---- life ----

int32_t DDS_SqlFilterGenerator_initialize(DDS_SqlFilterGenerator *self,
                                          const DDS_SqlFilterEnvironment *environment,
                                          const struct DDS_SqlTypeSupport_DynamicType *type) {
    if (self == NULL) {
        return DDS_SQLFILTER_STATUS_NO_GENERATOR;
    }
    memset(self, 0, sizeof(*self));
    self->status = DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT;
    if (environment == NULL) {
        return self->status;
    }
    if (environment->symbol_lookup == NULL || environment->enum_lookup == NULL) {
        return self->status = DDS_SQLFILTER_STATUS_NO_LOOKUP;
    }
    if (environment->free == NULL) {
        return self->status = DDS_SQLFILTER_STATUS_NO_FREE;
    }
    if (environment->node_initial <= 7 || environment->node_increment <= 0 ||
        environment->label_initial <= 1 || environment->label_increment <= 0 ||
        environment->parameter_initial < 0 || environment->parameter_increment <= 0 ||
        environment->pool_initial < 0 || environment->pool_increment <= 7) {
        return self->status;
    }
    self->environment = *environment;
    self->type = type;
    self->nodes = (DDS_SqlFilterNode *)DDS_SqlFilterGenerator_reallocArray(
        NULL, (size_t)environment->node_initial, sizeof(DDS_SqlFilterNode));
    if (self->nodes == NULL) {
        return self->status = DDS_SQLFILTER_STATUS_NODE_TABLE;
    }
    self->labels = (int32_t *)DDS_SqlFilterGenerator_reallocArray(NULL, (size_t)environment->label_initial,
                                                                  sizeof(int32_t));
    if (self->labels == NULL) {
        free(self->nodes);
        self->nodes = NULL;
        return self->status = DDS_SQLFILTER_STATUS_LABEL_TABLE;
    }
    if (environment->parameter_initial > 0) {
        self->parameters = (DDS_SqlFilterParameter *)calloc((size_t)environment->parameter_initial,
                                                            sizeof(DDS_SqlFilterParameter));
        if (self->parameters == NULL) {
            free(self->labels);
            free(self->nodes);
            self->labels = NULL;
            self->nodes = NULL;
            return self->status = DDS_SQLFILTER_STATUS_PARAMETER_TABLE;
        }
    }
    size_t blockSize = sizeof(DDS_SqlFilterProgram) + (size_t)environment->pool_initial;
    self->program = (DDS_SqlFilterProgram *)malloc(blockSize);
    if (self->program == NULL) {
        free(self->parameters);
        free(self->labels);
        free(self->nodes);
        self->parameters = NULL;
        self->labels = NULL;
        self->nodes = NULL;
        return self->status = DDS_SQLFILTER_STATUS_NO_MEMORY;
    }
    memset(self->program, 0, sizeof(DDS_SqlFilterProgram));
    self->program->pool_offset = (uint32_t)sizeof(DDS_SqlFilterProgram);
    self->program->block_size = (uint32_t)blockSize;
    self->program->key_only = 1;
    self->program_capacity = blockSize;
    self->node_capacity = environment->node_initial;
    self->label_capacity = environment->label_initial;
    for (int32_t i = 0; i < self->label_capacity; ++i) {
        self->labels[i] = -1;
    }
    self->parameter_capacity = environment->parameter_initial;
    self->parameter_highest = -1;
    self->next_label = 2;  // 0 and 1 are the FALSE and TRUE returns
    self->last_node = -1;
    return self->status = DDS_SQLFILTER_STATUS_OK;
}

DDS_SqlFilterGenerator *DDS_SqlFilterGenerator_new(const DDS_SqlFilterEnvironment *environment,
                                                   const struct DDS_SqlTypeSupport_DynamicType *type,
                                                   int32_t *status) {
    DDS_SqlFilterGenerator *self = (DDS_SqlFilterGenerator *)malloc(sizeof(DDS_SqlFilterGenerator));
    int32_t result = DDS_SQLFILTER_STATUS_NO_MEMORY;
    if (self != NULL) {
        result = DDS_SqlFilterGenerator_initialize(self, environment, type);
        if (result != DDS_SQLFILTER_STATUS_OK) {
            free(self);
            self = NULL;
        }
    }
    if (status != NULL) {
        *status = result;
    }
    return self;
}

const DDS_SqlFilterEnvironment *DDS_SqlFilterGenerator_get_environment(const DDS_SqlFilterGenerator *self) {
    return self == NULL ? NULL : &self->environment;
}

const struct DDS_SqlTypeSupport_DynamicType *DDS_SqlFilterGenerator_get_type(
    const DDS_SqlFilterGenerator *self) {
    return self == NULL ? NULL : self->type;
}

int32_t DDS_SqlFilterGenerator_get_status(const DDS_SqlFilterGenerator *self) {
    return self == NULL ? DDS_SQLFILTER_STATUS_NO_GENERATOR : self->status;
}

// The block stays with a caller that build_program gave it to; one never handed out has no
// other owner and goes with the generator.
void DDS_SqlFilterGenerator_delete(DDS_SqlFilterGenerator *self, int32_t *status) {
    if (status != NULL) {
        *status = self == NULL ? DDS_SQLFILTER_STATUS_NO_GENERATOR : DDS_SQLFILTER_STATUS_OK;
    }
    if (self == NULL) {
        return;
    }
    if (!self->handed_out) {
        free(self->program);
    }
    free(self->paths);
    free(self->parameters);
    free(self->labels);
    free(self->nodes);
    free(self);
}

void DDS_SqlFilterGenerator_delete_all(DDS_SqlFilterGenerator *self, int32_t *status) {
    if (self != NULL) {
        self->handed_out = 0;
    }
    DDS_SqlFilterGenerator_delete(self, status);
}

// ---- literals ----

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_long_literal(DDS_SqlFilterGenerator *self, int32_t value) {
    if (self == NULL) {
        return NULL;
    }
    DDS_SqlFilterOperand *slot =
        DDS_SqlFilterGenerator_nextLiteral(self, DDS_TK_LONG, DDS_SQLFILTER_CLASS_IMMEDIATE);
    slot->value.long_value = value;
    return slot;
}

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_longlong_literal(DDS_SqlFilterGenerator *self, int64_t value) {
    if (self == NULL) {
        return NULL;
    }
    DDS_SqlFilterOperand *slot =
        DDS_SqlFilterGenerator_nextLiteral(self, DDS_TK_LONGLONG, DDS_SQLFILTER_CLASS_IMMEDIATE);
    slot->value.longlong_value = value;
    return slot;
}

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_double_literal(DDS_SqlFilterGenerator *self, double value) {
    if (self == NULL) {
        return NULL;
    }
    DDS_SqlFilterOperand *slot =
        DDS_SqlFilterGenerator_nextLiteral(self, DDS_TK_DOUBLE, DDS_SQLFILTER_CLASS_IMMEDIATE);
    slot->value.double_value = value;
    return slot;
}

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_boolean_literal(DDS_SqlFilterGenerator *self,
                                                             DDS_Boolean value) {
    if (self == NULL) {
        return NULL;
    }
    DDS_SqlFilterOperand *slot =
        DDS_SqlFilterGenerator_nextLiteral(self, DDS_TK_BOOLEAN, DDS_SQLFILTER_CLASS_IMMEDIATE);
    slot->value.long_value = value ? 1 : 0;
    return slot;
}

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_string_literal(DDS_SqlFilterGenerator *self, const char *start,
                                                            const char *end) {
    if (self == NULL) {
        return NULL;
    }
    int64_t offset = DDS_SqlFilterGenerator_addString(self, start, end);
    if (offset < 0) {
        return NULL;
    }
    DDS_SqlFilterOperand *slot =
        DDS_SqlFilterGenerator_nextLiteral(self, DDS_TK_STRING, DDS_SQLFILTER_CLASS_POOL_STRING);
    slot->value.pool_offset = (uint32_t)offset;
    return slot;
}

// ---- parameter values ----

DDS_Boolean DDS_SqlFilterGenerator_assert_parameter(DDS_SqlFilterGenerator *self, int32_t index,
                                                    const DDS_SqlFilterOperand *literal) {
    if (self == NULL || literal == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_SqlFilterOperand copy = *literal;  // literal may be a slot of the table about to grow
    DDS_SqlFilterParameter *slot = DDS_SqlFilterGenerator_parameterSlot(self, index);
    if (slot == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    slot->operand = copy;
    slot->operand.kind = (copy.kind & ~DDS_SQLFILTER_LITERAL_BIT) | DDS_SQLFILTER_PARAMETER_BIT;
    slot->operand.link = NULL;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SqlFilterGenerator_set_string_parameter(DDS_SqlFilterGenerator *self, int32_t index,
                                                        const char *start, const char *end) {
    if (self == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    int64_t offset = DDS_SqlFilterGenerator_addString(self, start, end);
    if (offset < 0) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_SqlFilterParameter *slot = DDS_SqlFilterGenerator_parameterSlot(self, index);
    if (slot == NULL) {
        return DDS_BOOLEAN_FALSE;
    }
    DDS_SqlFilterGenerator_setConstant(&slot->operand, DDS_TK_STRING | DDS_SQLFILTER_PARAMETER_BIT,
                                       DDS_SQLFILTER_CLASS_POOL_STRING);
    slot->operand.value.pool_offset = (uint32_t)offset;
    return DDS_BOOLEAN_TRUE;
}

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_get_parameter(DDS_SqlFilterGenerator *self, int32_t index) {
    if (self == NULL) {
        return NULL;
    }
    if (index < 0 || index > self->parameter_highest || !self->parameters[index].set) {
        self->status = DDS_SQLFILTER_STATUS_PARAMETER_RANGE;
        return NULL;
    }
    return &self->parameters[index].operand;
}

// ---- comparisons ----

namespace {

bool DDS_SqlFilterGenerator_isText(uint32_t kind) {
    return kind == DDS_TK_CHAR || kind == DDS_TK_STRING || kind == DDS_TK_WCHAR || kind == DDS_TK_WSTRING;
}

bool DDS_SqlFilterGenerator_isSigned(uint32_t kind) {
    return kind == DDS_TK_SHORT || kind == DDS_TK_LONG;
}

bool DDS_SqlFilterGenerator_isFloating(uint32_t kind) {
    return kind == DDS_TK_FLOAT || kind == DDS_TK_DOUBLE;
}

bool DDS_SqlFilterGenerator_isUnsigned(uint32_t kind) {
    return kind == DDS_TK_USHORT || kind == DDS_TK_ULONG || kind == DDS_TK_OCTET || kind == DDS_TK_ENUM;
}

// The kinds a member or value may have. A long double has no comparison rule, so it is
// refused even against its own kind.
bool DDS_SqlFilterGenerator_isComparableKind(uint32_t kind) {
    return DDS_SqlFilterGenerator_isText(kind) || DDS_SqlFilterGenerator_isSigned(kind) ||
           DDS_SqlFilterGenerator_isFloating(kind) || DDS_SqlFilterGenerator_isUnsigned(kind) ||
           kind == DDS_TK_BOOLEAN || kind == DDS_TK_LONGLONG || kind == DDS_TK_ULONGLONG;
}

// The pairs the evaluator has a rule for, in one order; the caller tries both.
bool DDS_SqlFilterGenerator_pairComparable(uint32_t a, uint32_t b) {
    if (DDS_SqlFilterGenerator_isText(a) && DDS_SqlFilterGenerator_isText(b)) {
        return true;
    }
    if (DDS_SqlFilterGenerator_isFloating(a) &&
        (DDS_SqlFilterGenerator_isFloating(b) || DDS_SqlFilterGenerator_isSigned(b))) {
        return true;
    }
    if (DDS_SqlFilterGenerator_isSigned(a) && DDS_SqlFilterGenerator_isSigned(b)) {
        return true;
    }
    if (DDS_SqlFilterGenerator_isUnsigned(a) &&
        (DDS_SqlFilterGenerator_isUnsigned(b) || DDS_SqlFilterGenerator_isSigned(b))) {
        return true;
    }
    if ((DDS_SqlFilterGenerator_isSigned(a) || DDS_SqlFilterGenerator_isUnsigned(a)) &&
        b == DDS_TK_ULONGLONG) {
        return true;
    }
    return (DDS_SqlFilterGenerator_isSigned(a) && b == DDS_TK_LONGLONG) ||
           (a == DDS_TK_LONGLONG && b == DDS_TK_ULONGLONG);
}

bool DDS_SqlFilterGenerator_kindsComparable(uint32_t left, uint32_t right) {
    if (!DDS_SqlFilterGenerator_isComparableKind(left) || !DDS_SqlFilterGenerator_isComparableKind(right)) {
        return false;
    }
    return left == right || DDS_SqlFilterGenerator_pairComparable(left, right) ||
           DDS_SqlFilterGenerator_pairComparable(right, left);
}

// Two enum members compare only when their enum types have the same name.
bool DDS_SqlFilterGenerator_sameEnumType(const DDS_SqlFilterOperand *left,
                                         const DDS_SqlFilterOperand *right) {
    if (left->member_type == NULL || right->member_type == NULL) {
        return false;
    }
    const char *leftName =
        DDS_TypeCode_name(DDS_SqlTypeSupport_DynamicType_get_type_code(left->member_type), NULL);
    const char *rightName =
        DDS_TypeCode_name(DDS_SqlTypeSupport_DynamicType_get_type_code(right->member_type), NULL);
    return leftName != NULL && rightName != NULL && strcmp(leftName, rightName) == 0;
}

// The copy of a string value naming an enumerator becomes the enumerator's value.
int32_t DDS_SqlFilterGenerator_enumFromString(DDS_SqlFilterGenerator *self,
                                              const DDS_SqlFilterOperand *member,
                                              DDS_SqlFilterOperand *text) {
    if (!DDS_SqlFilterGenerator_isConstant(text) || text->operand_class != DDS_SQLFILTER_CLASS_POOL_STRING ||
        text->value.pool_offset >= self->pool_used) {
        return DDS_SQLFILTER_STATUS_NOT_COMPARABLE;
    }
    const char *start = DDS_SqlFilterGenerator_pool(self) + text->value.pool_offset;
    DDS_SqlFilterOperand *found = self->environment.enum_lookup(start, start + strlen(start), member);
    if (found == NULL) {
        return DDS_SQLFILTER_STATUS_INVALID;
    }
    DDS_SqlFilterGenerator_setConstant(text, DDS_TK_LONG | DDS_SQLFILTER_PARAMETER_BIT,
                                       DDS_SQLFILTER_CLASS_IMMEDIATE);
    text->value.long_value = found->value.long_value;
    self->environment.free(found);
    return DDS_SQLFILTER_STATUS_OK;
}

// The type rules, on copies of the operands (an enum name in the right or left copy is
// replaced by its value). The status, 0 when the pair may be compared with relation.
int32_t DDS_SqlFilterGenerator_checkTypes(DDS_SqlFilterGenerator *self, DDS_SqlFilterOperand *left,
                                          DDS_SqlFilterOperand *right, int32_t relation, bool string_match) {
    uint32_t l = left->kind & DDS_SQLFILTER_KIND_MASK;
    uint32_t r = right->kind & DDS_SQLFILTER_KIND_MASK;
    if (relation < DDS_SQLFILTER_REL_ALWAYS || relation > DDS_SQLFILTER_REL_INVALID) {
        return DDS_SQLFILTER_STATUS_INVALID;
    }
    if (string_match && !DDS_SqlFilterGenerator_isText(l)) {
        // The pattern compare has no meaning for anything but text: refused here rather
        // than failing on every sample.
        return DDS_SQLFILTER_STATUS_NOT_COMPARABLE;
    }
    if (l == DDS_TK_BOOLEAN || r == DDS_TK_BOOLEAN) {
        if (l != r) {
            return DDS_SQLFILTER_STATUS_NOT_COMPARABLE;
        }
        return (relation == DDS_SQLFILTER_REL_EQ || relation == DDS_SQLFILTER_REL_NE)
                   ? DDS_SQLFILTER_STATUS_OK
                   : DDS_SQLFILTER_STATUS_INVALID;
    }
    if (l == DDS_TK_ENUM && r == DDS_TK_STRING) {
        return DDS_SqlFilterGenerator_enumFromString(self, left, right);
    }
    if (l == DDS_TK_STRING && r == DDS_TK_ENUM) {
        return DDS_SqlFilterGenerator_enumFromString(self, right, left);
    }
    if (l == DDS_TK_ENUM && r == DDS_TK_ENUM) {
        return DDS_SqlFilterGenerator_sameEnumType(left, right) ? DDS_SQLFILTER_STATUS_OK
                                                                : DDS_SQLFILTER_STATUS_NOT_COMPARABLE;
    }
    return DDS_SqlFilterGenerator_kindsComparable(l, r) ? DDS_SQLFILTER_STATUS_OK
                                                        : DDS_SQLFILTER_STATUS_NOT_COMPARABLE;
}

// Operands the generator can lay out: constants in the stream or the pool, members at a fixed
// offset or through a path of at most DDS_SQLFILTER_PATH_STEP_MAX steps.
bool DDS_SqlFilterGenerator_isUsable(const DDS_SqlFilterOperand *operand) {
    switch (operand->operand_class) {
        case DDS_SQLFILTER_CLASS_IMMEDIATE:
        case DDS_SQLFILTER_CLASS_OFFSET:
        case DDS_SQLFILTER_CLASS_POOL_STRING:
            return true;
        case DDS_SQLFILTER_CLASS_PATH:
            return operand->value.path.step_count >= 0 &&
                   operand->value.path.step_count < DDS_SQLFILTER_PATH_STEP_MAX;
        default:
            return false;  // absolute addresses are never generated: a program outlives them
    }
}

// Octets of the descriptor of a path of step_count + 1 steps: the count, padding, the steps.
size_t DDS_SqlFilterGenerator_descriptorSize(int32_t step_count) {
    return 8 + (size_t)(step_count + 1) * sizeof(DDS_SqlFilterPathStep);
}

static_assert(sizeof(DDS_SqlFilterPathStep) % 8 == 0, "path descriptors stay 8-aligned one after the other");

// Appends the operand's path descriptor to the path area: its offset, or -1.
int64_t DDS_SqlFilterGenerator_addPath(DDS_SqlFilterGenerator *self, const DDS_SqlFilterOperand *operand) {
    size_t size = DDS_SqlFilterGenerator_descriptorSize(operand->value.path.step_count);
    if (self->path_size + size > self->path_capacity) {
        size_t capacity = self->path_capacity == 0 ? 256 : self->path_capacity;
        while (capacity < self->path_size + size) {
            capacity *= 2;
        }
        void *grown = capacity > UINT32_MAX ? NULL : realloc(self->paths, capacity);
        if (grown == NULL) {
            return -1;
        }
        self->paths = (uint8_t *)grown;
        self->path_capacity = capacity;
    }
    uint8_t *descriptor = self->paths + self->path_size;
    int32_t header[2] = {operand->value.path.step_count, 0};
    memcpy(descriptor, header, sizeof(header));
    memcpy(descriptor + sizeof(header), operand->value.path.steps,
           (size_t)(operand->value.path.step_count + 1) * sizeof(DDS_SqlFilterPathStep));
    int64_t offset = (int64_t)self->path_size;
    self->path_size += size;
    return offset;
}

// The node's form of an operand. A member whose path is one offset step is read at a fixed
// offset (class 1); any other path goes to the path area (class 4).
bool DDS_SqlFilterGenerator_takeOperand(DDS_SqlFilterGenerator *self, const DDS_SqlFilterOperand *operand,
                                        DDS_SqlFilterNodeOperand *out) {
    out->kind = operand->kind;
    out->operand_class = operand->operand_class;
    out->value.longlong_value = 0;
    switch (operand->operand_class) {
        case DDS_SQLFILTER_CLASS_IMMEDIATE:
            out->value.longlong_value =
                operand->value.longlong_value;  // all 8 octets: long, long long, double
            break;
        case DDS_SQLFILTER_CLASS_OFFSET:
            out->value.member_offset = (uint32_t)operand->value.long_value;
            break;
        case DDS_SQLFILTER_CLASS_POOL_STRING:
            out->value.pool_offset = operand->value.pool_offset;
            break;
        default: {
            const DDS_SqlFilterPathStep *first = &operand->value.path.steps[0];
            if (operand->value.path.step_count == 0 &&
                (first->code & DDS_SQLFILTER_STEP_KIND_MASK) == DDS_SQLFILTER_STEP_OFFSET) {
                out->operand_class = DDS_SQLFILTER_CLASS_OFFSET;
                out->value.member_offset = first->value;
                break;
            }
            int64_t offset = DDS_SqlFilterGenerator_addPath(self, operand);
            if (offset < 0) {
                return false;
            }
            out->value.path_offset = (uint32_t)offset;
            break;
        }
    }
    return true;
}

bool DDS_SqlFilterGenerator_readsMember(const DDS_SqlFilterOperand *operand) {
    return operand->operand_class == DDS_SQLFILTER_CLASS_OFFSET ||
           operand->operand_class == DDS_SQLFILTER_CLASS_PATH;
}

uint32_t DDS_SqlFilterGenerator_compareWord(const DDS_SqlFilterNodeOperand *left,
                                            const DDS_SqlFilterNodeOperand *right, bool string_match) {
    uint32_t opcode = string_match ? DDS_SQLFILTER_OP_MATCH : DDS_SQLFILTER_OP_COMPARE;
    return (opcode << 28) | ((left->kind & 0x7FFu) << 17) | ((right->kind & 0x7FFu) << 6) |
           (((uint32_t)left->operand_class & 7u) << 3) | ((uint32_t)right->operand_class & 7u);
}

// The comparison node for checked operands: its index, or -1 with status -8.
int32_t DDS_SqlFilterGenerator_addCompareNode(DDS_SqlFilterGenerator *self, const DDS_SqlFilterOperand *left,
                                              const DDS_SqlFilterOperand *right, int32_t relation,
                                              bool string_match) {
    DDS_SqlFilterNode *node = DDS_SqlFilterGenerator_add_node(self, DDS_SQLFILTER_NODE_COMPARE);
    size_t pathSize = self->path_size;
    if (node == NULL || !DDS_SqlFilterGenerator_takeOperand(self, left, &node->left) ||
        !DDS_SqlFilterGenerator_takeOperand(self, right, &node->right)) {
        self->path_size = pathSize;
        self->status = DDS_SQLFILTER_STATUS_ADD_COMPARE;
        return -1;
    }
    if ((DDS_SqlFilterGenerator_readsMember(left) && left->key_only != 1) ||
        (DDS_SqlFilterGenerator_readsMember(right) && right->key_only != 1)) {
        self->program->key_only = 0;
    }
    node->relation = relation;
    node->instruction = DDS_SqlFilterGenerator_compareWord(&node->left, &node->right, string_match);
    // The compare word, two operands of at most 12 octets each (a double and its padding)
    // and the two jumps a comparison can be followed by.
    return DDS_SqlFilterGenerator_commitNode(self, 40);
}

int32_t DDS_SqlFilterGenerator_compare(DDS_SqlFilterGenerator *self, const DDS_SqlFilterOperand *left,
                                       const DDS_SqlFilterOperand *right, int32_t relation,
                                       bool string_match) {
    if (left == NULL || right == NULL || !DDS_SqlFilterGenerator_isUsable(left) ||
        !DDS_SqlFilterGenerator_isUsable(right)) {
        self->status = DDS_SQLFILTER_STATUS_NO_OPERAND;
        return -1;
    }
    DDS_SqlFilterOperand leftCopy = *left;
    DDS_SqlFilterOperand rightCopy = *right;
    int32_t status = DDS_SqlFilterGenerator_checkTypes(self, &leftCopy, &rightCopy, relation, string_match);
    if (status != DDS_SQLFILTER_STATUS_OK) {
        self->status = status;
        return -1;
    }
    return DDS_SqlFilterGenerator_addCompareNode(self, &leftCopy, &rightCopy, relation, string_match);
}

}  // namespace

int32_t DDS_SqlFilterGenerator_add_compare(DDS_SqlFilterGenerator *self, DDS_SqlFilterOperand *left,
                                           DDS_SqlFilterOperand *right, int32_t relation,
                                           DDS_Boolean free_members, DDS_Boolean string_match) {
    if (self == NULL) {
        return -1;
    }
    int32_t index = DDS_SqlFilterGenerator_compare(self, left, right, relation, string_match != 0);
    if (free_members) {
        DDS_SqlFilterGenerator_freeMember(self, left);
        if (right != left) {
            DDS_SqlFilterGenerator_freeMember(self, right);
        }
    }
    return index;
}

DDS_SqlFilterOperand *DDS_SqlFilterGenerator_make_range(DDS_SqlFilterGenerator *self,
                                                        DDS_SqlFilterOperand *first,
                                                        DDS_SqlFilterOperand *second) {
    if (self == NULL || first == NULL || second == NULL) {
        return NULL;
    }
    first->link = second;
    return first;
}

int32_t DDS_SqlFilterGenerator_add_between(DDS_SqlFilterGenerator *self, DDS_SqlFilterOperand *member,
                                           DDS_SqlFilterOperand *range) {
    if (self == NULL) {
        return -1;
    }
    DDS_SqlFilterOperand *second = range == NULL ? NULL : range->link;
    int32_t index = -1;
    if (second == NULL) {
        self->status = DDS_SQLFILTER_STATUS_NO_OPERAND;
    } else {
        int32_t low = DDS_SqlFilterGenerator_compare(self, member, range, DDS_SQLFILTER_REL_GE, false);
        int32_t high =
            low < 0 ? -1 : DDS_SqlFilterGenerator_compare(self, member, second, DDS_SQLFILTER_REL_LE, false);
        if (high < 0) {
            self->status = DDS_SQLFILTER_STATUS_ADD_COMPARE;
        } else {
            index = DDS_SqlFilterGenerator_add_logical(self, low, high, DDS_SQLFILTER_NODE_AND);
        }
        range->link = NULL;  // the link served this range only
    }
    DDS_SqlFilterGenerator_freeMember(self, member);
    if (range != NULL && range != member) {
        DDS_SqlFilterGenerator_freeMember(self, range);
    }
    if (second != NULL && second != range && second != member) {
        DDS_SqlFilterGenerator_freeMember(self, second);
    }
    return index;
}

// ---- logical nodes and negation ----

// Each node is the child of at most one other, so the tree stays a tree: its layout and
// negation visit every node once.
int32_t DDS_SqlFilterGenerator_add_logical(DDS_SqlFilterGenerator *self, int32_t left, int32_t right,
                                           int32_t kind) {
    if (self == NULL) {
        return -1;
    }
    if (left < 0 || left >= self->node_count || right < 0 || right >= self->node_count || left == right ||
        self->nodes[left].parent >= 0 || self->nodes[right].parent >= 0 ||
        (kind != DDS_SQLFILTER_NODE_AND && kind != DDS_SQLFILTER_NODE_OR)) {
        self->status = DDS_SQLFILTER_STATUS_NO_NODE;
        return -1;
    }
    DDS_SqlFilterNode *node = DDS_SqlFilterGenerator_add_node(self, kind);
    if (node == NULL) {
        return -1;
    }
    node->left_child = left;
    node->right_child = right;
    int32_t index = DDS_SqlFilterGenerator_commitNode(self, 24);
    self->nodes[left].parent = index;
    self->nodes[right].parent = index;
    return index;
}

int32_t DDS_SqlFilterGenerator_complement(int32_t relation) {
    switch (relation) {
        case DDS_SQLFILTER_REL_NE:
            return DDS_SQLFILTER_REL_EQ;
        case DDS_SQLFILTER_REL_EQ:
            return DDS_SQLFILTER_REL_NE;
        case DDS_SQLFILTER_REL_LE:
            return DDS_SQLFILTER_REL_GT;
        case DDS_SQLFILTER_REL_GT:
            return DDS_SQLFILTER_REL_LE;
        case DDS_SQLFILTER_REL_LT:
            return DDS_SQLFILTER_REL_GE;
        case DDS_SQLFILTER_REL_GE:
            return DDS_SQLFILTER_REL_LT;
        default:
            return relation;  // always and invalid stay as they are
    }
}

// De Morgan down to the leaves: comparisons take the complementary relation, AND and OR swap.
// The walk visits the subtree only, in document order, by the child and parent links (a node
// is flipped on the way down, the way up moves to the right sibling where there is one): a NOT
// costs its operand's size whatever the nodes made before it, and needs no call stack.
int32_t DDS_SqlFilterGenerator_negate(DDS_SqlFilterGenerator *self, int32_t index) {
    if (self == NULL) {
        return -1;
    }
    if (index < 0 || index >= self->node_count) {
        self->status = DDS_SQLFILTER_STATUS_NO_NODE;
        return -1;
    }
    int32_t current = index;
    for (;;) {
        DDS_SqlFilterNode *node = &self->nodes[current];
        if (node->kind != DDS_SQLFILTER_NODE_COMPARE) {
            node->kind =
                node->kind == DDS_SQLFILTER_NODE_AND ? DDS_SQLFILTER_NODE_OR : DDS_SQLFILTER_NODE_AND;
            current = node->left_child;
            continue;
        }
        node->relation = DDS_SqlFilterGenerator_complement(node->relation);
        // Up to the nearest ancestor whose right subtree is still to do.
        while (current != index) {
            const int32_t parent = self->nodes[current].parent;
            if (self->nodes[parent].left_child == current) {
                current = self->nodes[parent].right_child;
                break;
            }
            current = parent;
        }
        if (current == index) {
            return index;
        }
    }
}
