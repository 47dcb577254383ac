// Laying out a generator's tree as the program's code: the comparison and logical nodes become
// compare words with their operand data and forward jumps to labels, short-circuit style
// (an AND jumps to its false label as soon as one side fails, an OR to its true label as soon
// as one holds), and the labels become jump distances once every address is known. The walk
// over the tree keeps its state in the nodes and goes back up by their parent indices, so
// trees of any depth are laid out without recursion.

#include <cstdlib>
#include <cstring>

#include "dds_c/sql/sql_generator.h"

namespace {

// Jump targets and distances live in 25 bits of a jump word.
constexpr uint32_t DDS_SQLFILTER_JUMP_DISTANCE_MASK = 0x01FFFFFFu;

size_t DDS_SqlFilterGenerator_align(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

uint32_t *DDS_SqlFilterGenerator_code(const DDS_SqlFilterGenerator *self) {
    return (uint32_t *)((uint8_t *)self->program + self->program->code_offset);
}

// Block offset of the code word at index.
size_t DDS_SqlFilterGenerator_wordOffset(const DDS_SqlFilterGenerator *self, size_t index) {
    return self->program->code_offset + index * 4;
}

// Words of an operand's data whose first word would be at block offset: a double immediate
// starts on an 8-octet boundary of memory (the block is malloc'ed, so its start is one).
size_t DDS_SqlFilterGenerator_operandWords(uint32_t kind, uint32_t operand_class, size_t offset) {
    if (operand_class != (uint32_t)DDS_SQLFILTER_CLASS_IMMEDIATE) {
        return 1;
    }
    switch (kind & 0x7FFu) {
        case DDS_TK_FLOAT:
        case DDS_TK_DOUBLE:
            return (offset % 8 == 0 ? 0 : 1) + 2;
        case DDS_TK_LONGLONG:
        case DDS_TK_ULONGLONG:
            return 2;
        default:
            return 1;
    }
}

// Writes one word of code. The code area was sized from the nodes' estimates; a write past
// it would be a fault of the generator, refused rather than made.
bool DDS_SqlFilterGenerator_writeWord(DDS_SqlFilterGenerator *self, uint32_t word) {
    const char *const METHOD_NAME = "DDS_SqlFilterGenerator_writeWord";
    if ((self->code_words + 1) * 4 > self->code_estimate) {
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s, "code larger than its estimate");
        self->status = DDS_SQLFILTER_STATUS_INVALID;
        return false;
    }
    DDS_SqlFilterGenerator_code(self)[self->code_words++] = word;
    return true;
}

bool DDS_SqlFilterGenerator_emit_operand(DDS_SqlFilterGenerator *self,
                                         const DDS_SqlFilterNodeOperand *operand) {
    if (operand->operand_class != DDS_SQLFILTER_CLASS_IMMEDIATE) {
        // class 1 the member's offset, 3 the string's pool offset, 4 the descriptor's offset
        return DDS_SqlFilterGenerator_writeWord(self, operand->value.path_offset);
    }
    size_t words =
        DDS_SqlFilterGenerator_operandWords(operand->kind, DDS_SQLFILTER_CLASS_IMMEDIATE,
                                            DDS_SqlFilterGenerator_wordOffset(self, self->code_words));
    if (words == 1) {
        return DDS_SqlFilterGenerator_writeWord(self, (uint32_t)operand->value.long_value);
    }
    if (words == 3 && !DDS_SqlFilterGenerator_writeWord(self, 0)) {  // padding before a double
        return false;
    }
    uint32_t halves[2];
    static_assert(sizeof(halves) == sizeof(operand->value.longlong_value), "two words of a 64-bit value");
    uint64_t bits = 0;
    memcpy(&bits, &operand->value, sizeof(bits));  // double and long long alike, as held in memory
    halves[0] = (uint32_t)bits;
    halves[1] = (uint32_t)(bits >> 32);
    return DDS_SqlFilterGenerator_writeWord(self, halves[0]) &&
           DDS_SqlFilterGenerator_writeWord(self, halves[1]);
}

// A jump whose distance field holds the label number until the labels are resolved.
bool DDS_SqlFilterGenerator_emit_jump(DDS_SqlFilterGenerator *self, int32_t relation, int32_t label) {
    if ((uint32_t)label > DDS_SQLFILTER_JUMP_DISTANCE_MASK) {
        self->status = DDS_SQLFILTER_STATUS_INVALID;
        return false;
    }
    return DDS_SqlFilterGenerator_writeWord(
        self, (DDS_SQLFILTER_OP_JUMP << 28) | ((uint32_t)relation << 25) | (uint32_t)label);
}

bool DDS_SqlFilterGenerator_define_label(DDS_SqlFilterGenerator *self, int32_t label) {
    if (!DDS_SqlFilterGenerator_ensure_label(self, label)) {
        return false;
    }
    self->labels[label] = (int32_t)self->code_words;
    return true;
}

bool DDS_SqlFilterGenerator_emitCompare(DDS_SqlFilterGenerator *self, const DDS_SqlFilterNode *node) {
    return DDS_SqlFilterGenerator_writeWord(self, node->instruction) &&
           DDS_SqlFilterGenerator_emit_operand(self, &node->left) &&
           DDS_SqlFilterGenerator_emit_operand(self, &node->right);
}

// After a comparison that is the left child of node: on to the right child when the result
// does not decide node already.
bool DDS_SqlFilterGenerator_emitAfterLeft(DDS_SqlFilterGenerator *self, const DDS_SqlFilterNode *node,
                                          const DDS_SqlFilterNode *left) {
    if (node->kind == DDS_SQLFILTER_NODE_AND) {
        return DDS_SqlFilterGenerator_emit_jump(self, DDS_SqlFilterGenerator_complement(left->relation),
                                                node->false_label);
    }
    return DDS_SqlFilterGenerator_emit_jump(self, left->relation, node->true_label);
}

// After a comparison that is the right child of node: it decides node either way.
bool DDS_SqlFilterGenerator_emitAfterRight(DDS_SqlFilterGenerator *self, const DDS_SqlFilterNode *node,
                                           const DDS_SqlFilterNode *right) {
    if (node->kind == DDS_SQLFILTER_NODE_AND) {
        return DDS_SqlFilterGenerator_emit_jump(self, DDS_SqlFilterGenerator_complement(right->relation),
                                                node->false_label) &&
               DDS_SqlFilterGenerator_emit_jump(self, DDS_SQLFILTER_REL_ALWAYS, node->true_label);
    }
    return DDS_SqlFilterGenerator_emit_jump(self, right->relation, node->true_label) &&
           DDS_SqlFilterGenerator_emit_jump(self, DDS_SQLFILTER_REL_ALWAYS, node->false_label);
}

// One step of the layout walk at an AND or OR node. Stage 0 enters the left child with
// (F, M) for AND or (M, T) for OR, M a new label; stage 1 ends the left child, defines M
// and enters the right child with (F, T); stage 2 ends the right child. The next node to
// visit, or the parent when the node is done.
bool DDS_SqlFilterGenerator_stepLogical(DDS_SqlFilterGenerator *self, int32_t index, int32_t *next) {
    DDS_SqlFilterNode *node = &self->nodes[index];
    DDS_SqlFilterNode *left = &self->nodes[node->left_child];
    DDS_SqlFilterNode *right = &self->nodes[node->right_child];
    switch (node->emit_stage) {
        case 0:
            node->middle_label = self->next_label++;
            left->false_label = node->kind == DDS_SQLFILTER_NODE_AND ? node->false_label : node->middle_label;
            left->true_label = node->kind == DDS_SQLFILTER_NODE_AND ? node->middle_label : node->true_label;
            left->emit_stage = 0;
            node->emit_stage = 1;
            *next = node->left_child;
            return true;
        case 1:
            if (left->kind == DDS_SQLFILTER_NODE_COMPARE &&
                !DDS_SqlFilterGenerator_emitAfterLeft(self, node, left)) {
                return false;
            }
            if (!DDS_SqlFilterGenerator_define_label(self, node->middle_label)) {
                return false;
            }
            right->false_label = node->false_label;
            right->true_label = node->true_label;
            right->emit_stage = 0;
            node->emit_stage = 2;
            *next = node->right_child;
            return true;
        default:
            if (right->kind == DDS_SQLFILTER_NODE_COMPARE &&
                !DDS_SqlFilterGenerator_emitAfterRight(self, node, right)) {
                return false;
            }
            *next = node->parent;
            return true;
    }
}

// Lays out the tree under root with false label F and true label T, without recursion.
bool DDS_SqlFilterGenerator_emit_node(DDS_SqlFilterGenerator *self, int32_t root, int32_t false_label,
                                      int32_t true_label) {
    self->nodes[root].false_label = false_label;
    self->nodes[root].true_label = true_label;
    self->nodes[root].emit_stage = 0;
    int32_t current = root;
    for (;;) {
        DDS_SqlFilterNode *node = &self->nodes[current];
        int32_t next = node->parent;
        if (node->kind == DDS_SQLFILTER_NODE_COMPARE) {
            if (!DDS_SqlFilterGenerator_emitCompare(self, node)) {
                return false;
            }
        } else if (!DDS_SqlFilterGenerator_stepLogical(self, current, &next)) {
            return false;
        }
        bool finished = node->kind == DDS_SQLFILTER_NODE_COMPARE || next == node->parent;
        if (current == root && finished) {
            return true;
        }
        current = next;
    }
}

// Replaces each jump's label number by its forward distance in words. The walk decodes the
// code as the evaluator will, so a word it cannot place is a fault of the generator: the
// build then fails instead of handing out a program that would jump by a label number.
bool DDS_SqlFilterGenerator_resolve_labels(DDS_SqlFilterGenerator *self) {
    const char *const METHOD_NAME = "DDS_SqlFilterGenerator_resolve_labels";
    uint32_t *code = DDS_SqlFilterGenerator_code(self);
    size_t i = 0;
    while (i < self->code_words && code[i] != DDS_SQLFILTER_RETURN_FALSE) {
        uint32_t word = code[i];
        uint32_t opcode = word >> 28;
        if (opcode == DDS_SQLFILTER_OP_RETURN) {
            ++i;
        } else if (opcode == DDS_SQLFILTER_OP_JUMP) {
            uint32_t label = word & DDS_SQLFILTER_JUMP_DISTANCE_MASK;
            int32_t target = label < (uint32_t)self->label_capacity ? self->labels[label] : -1;
            if (target <= (int64_t)i || (uint64_t)target - i > DDS_SQLFILTER_JUMP_DISTANCE_MASK) {
                break;
            }
            code[i] = (word & ~DDS_SQLFILTER_JUMP_DISTANCE_MASK) | (uint32_t)((size_t)target - i);
            ++i;
        } else if (opcode == DDS_SQLFILTER_OP_COMPARE || opcode == DDS_SQLFILTER_OP_MATCH) {
            ++i;
            i += DDS_SqlFilterGenerator_operandWords(word >> 17, (word >> 3) & 7u,
                                                     DDS_SqlFilterGenerator_wordOffset(self, i));
            i += DDS_SqlFilterGenerator_operandWords(word >> 6, word & 7u,
                                                     DDS_SqlFilterGenerator_wordOffset(self, i));
        } else {
            break;
        }
    }
    if (i < self->code_words && code[i] == DDS_SQLFILTER_RETURN_FALSE) {
        return true;
    }
    DDSLog_sqlError(METHOD_NAME, &DDS_LOG_ILLEGAL_OPERATION);
    self->status = DDS_SQLFILTER_STATUS_INVALID;
    return false;
}

// Places the code and the path area in the block, growing it when they do not fit.
bool DDS_SqlFilterGenerator_placeCode(DDS_SqlFilterGenerator *self) {
    size_t codeOffset = DDS_SqlFilterGenerator_align(self->program->pool_offset + self->pool_used, 4);
    // Path steps hold pointers: the area starts 8-aligned.
    size_t pathOffset = DDS_SqlFilterGenerator_align(codeOffset + self->code_estimate, 8);
    size_t total = pathOffset + self->path_size;
    if (total > UINT32_MAX - 8) {
        self->status = DDS_SQLFILTER_STATUS_NO_MEMORY;
        return false;
    }
    if (total > self->program_capacity) {
        void *grown = realloc(self->program, total + 8);
        if (grown == NULL) {
            self->status = DDS_SQLFILTER_STATUS_NO_MEMORY;
            return false;
        }
        self->program = (DDS_SqlFilterProgram *)grown;
        self->program_capacity = total + 8;
    }
    self->program->code_offset = (uint32_t)codeOffset;
    self->program->path_offset = (uint32_t)pathOffset;
    self->program->block_size = (uint32_t)self->program_capacity;
    self->code_words = 0;
    if (self->path_size > 0) {
        memcpy((uint8_t *)self->program + pathOffset, self->paths, self->path_size);
    }
    return true;
}

// The root, then label 0 at return FALSE and label 1 at return TRUE.
bool DDS_SqlFilterGenerator_emitProgram(DDS_SqlFilterGenerator *self) {
    const DDS_SqlFilterNode *root = &self->nodes[self->last_node];
    if (!DDS_SqlFilterGenerator_emit_node(self, self->last_node, 0, 1)) {
        return false;
    }
    if (root->kind == DDS_SQLFILTER_NODE_COMPARE &&
        !DDS_SqlFilterGenerator_emit_jump(self, root->relation, 1)) {
        return false;
    }
    return DDS_SqlFilterGenerator_define_label(self, 0) &&
           DDS_SqlFilterGenerator_writeWord(self, DDS_SQLFILTER_RETURN_FALSE) &&
           DDS_SqlFilterGenerator_define_label(self, 1) &&
           DDS_SqlFilterGenerator_writeWord(self, DDS_SQLFILTER_RETURN_TRUE) &&
           DDS_SqlFilterGenerator_resolve_labels(self);
}

}  // namespace

DDS_SqlFilterProgram *DDS_SqlFilterGenerator_build_program(DDS_SqlFilterGenerator *self) {
    if (self == NULL) {
        return NULL;
    }
    if (self->handed_out) {
        return self->program;
    }
    self->code_estimate += 16;  // the root's jump and the two returns
    if (!DDS_SqlFilterGenerator_placeCode(self)) {
        return NULL;
    }
    if (self->last_node < 0) {
        // No node: the empty expression passes every sample.
        if (!DDS_SqlFilterGenerator_writeWord(self, DDS_SQLFILTER_RETURN_TRUE)) {
            return NULL;
        }
    } else if (!DDS_SqlFilterGenerator_emitProgram(self)) {
        return NULL;
    }
    self->handed_out = 1;
    return self->program;
}
