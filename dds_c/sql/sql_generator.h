#pragma once
// The SQL filter code generator's own records: the comparison and logical nodes it builds
// while the expression is parsed, and the generator itself. The operations that the parser,
// the parameter reader and the compiler call are declared in sql_filter.h.
//
// The tree is laid out as short-circuit code with forward jumps only. Nodes are created
// children first, so a child's index is always below its parent's; the walks that negate and
// lay out a tree use that order and the parent index kept in each node instead of recursion,
// so an expression nested or chained to any depth needs no call stack of that depth.

#include <cstddef>
#include <cstdint>

#include "dds_c/sql/sql_filter.h"

// An operand as the code needs it: what its compare word and data words carry. A member whose
// path needs steps is held as the offset of its descriptor in the generator's path area.
typedef struct DDS_SqlFilterNodeOperand {
    uint32_t kind;          // kind word (DDS_TCKind with the literal or parameter bit)
    int32_t operand_class;  // DDS_SQLFILTER_CLASS_*, after a one-step path became class 1
    union {
        int32_t long_value;
        int64_t longlong_value;
        double double_value;
        uint32_t pool_offset;    // class 3
        uint32_t member_offset;  // class 1: bytes from the start of the sample
        uint32_t path_offset;    // class 4: bytes from the start of the path area
    } value;
} DDS_SqlFilterNodeOperand;

typedef struct DDS_SqlFilterNode {
    int32_t kind;                    // DDS_SQLFILTER_NODE_AND, _OR or _COMPARE
    int32_t relation;                // comparison: DDS_SqlFilterRelation
    uint32_t instruction;            // comparison: the compare word
    DDS_SqlFilterNodeOperand left;   // comparison
    DDS_SqlFilterNodeOperand right;  // comparison
    int32_t left_child;              // AND and OR
    int32_t right_child;             // AND and OR
    int32_t parent;                  // the AND or OR node this one is a child of, -1 for none
    // State of the layout walk: the labels this node jumps to and how far it has got.
    int32_t false_label;
    int32_t true_label;
    int32_t middle_label;
    int32_t emit_stage;
} DDS_SqlFilterNode;

// A parameter value slot. Positions between values given stay unset, and a reference to one
// fails as a reference beyond the last does.
typedef struct DDS_SqlFilterParameter {
    DDS_SqlFilterOperand operand;
    int32_t set;
} DDS_SqlFilterParameter;

// Literal slots taken in turn, so that one production can hold this many literals at once.
constexpr int32_t DDS_SQLFILTER_LITERAL_SLOTS = 3;

struct DDS_SqlFilterGenerator {
    DDS_SqlFilterEnvironment environment;  // a copy
    const struct DDS_SqlTypeSupport_DynamicType *type;
    DDS_SqlFilterNode *nodes;
    int32_t node_capacity;
    int32_t node_count;
    int32_t *labels;  // label number -> code address in words from the code start, -1 undefined
    int32_t label_capacity;
    DDS_SqlFilterParameter *parameters;
    int32_t parameter_capacity;
    int32_t parameter_highest;  // highest index set, -1 for none
    DDS_SqlFilterOperand literals[DDS_SQLFILTER_LITERAL_SLOTS];
    int32_t next_literal;
    DDS_SqlFilterProgram *program;  // the block under construction (realloc'ed while it grows)
    size_t program_capacity;        // octets of the block
    size_t pool_used;               // octets of the string pool in use
    size_t code_estimate;           // octets the code may need at most
    uint8_t *paths;                 // path descriptors, copied behind the code when built
    size_t path_size;
    size_t path_capacity;
    int32_t next_label;
    int32_t last_node;   // the node made last: the root, -1 when none
    size_t code_words;   // words written to the code so far
    int32_t status;      // DDS_SQLFILTER_STATUS_*
    int32_t handed_out;  // build_program returned the block: it now belongs to the caller
};

// Checks and copies the environment and allocates the tables and the program block. The
// status, also kept in the generator.
int32_t DDS_SqlFilterGenerator_initialize(DDS_SqlFilterGenerator *self,
                                          const DDS_SqlFilterEnvironment *environment,
                                          const struct DDS_SqlTypeSupport_DynamicType *type);

// ---- shared by the generator's files (sql_generator.cpp, sql_generator_layout.cpp) ----

// The relation that holds exactly when relation does not; always and invalid stay.
int32_t DDS_SqlFilterGenerator_complement(int32_t relation);
// Makes label fit the label table, growing it by the environment's step. FALSE with
// status -4 when it cannot grow.
bool DDS_SqlFilterGenerator_ensure_label(DDS_SqlFilterGenerator *self, int32_t label);
