#pragma once
// The SQL content filter: the records its compiler, member-path lookup, filter sample type and
// evaluator share, and the operations each of them offers the others.
//
//   sql_filter.h        this file: operands, path steps, the environment, the program block,
//                       instruction words, generator status codes, the shared log templates
//   filter_sample.h     the filter sample type: type tree, decoding plug-in, sample layout
//   member_path.cpp     symbol and enumerator lookup (paths such as pos.x, points[3].y, u._d)
//   sql_scanner.h       the scanner and parser of the expression language
//   sql_generator.h     the code generator's own records
//   sql_compile.cpp     DDS_SqlFilter_compile
//   sql_evaluate.cpp    DDS_SqlFilter_evaluate and friends
//
// Expressions and the samples they judge come from remote peers (a remote reader's filter is
// compiled here for writer-side filtering), so every part refuses what it cannot bound: no
// stage ends the process or prints, every copy is bounded, and a serialized sample is read
// only within its length.
//
// This platform's pointers are 8 octets: pointer slots of the filter sample are 8 octets wide
// and 8-aligned by default, path steps hold the union label table as a pointer, and class-3
// operands hold string-pool offsets rather than addresses.

#include <cstddef>
#include <cstdint>

#include "dds_c/dds_basic.h"
#include "dds_c/dds_string_seq.h"
#include "dds_c/dds_typecode.h"
#include "dds_c/types/dds_log.h"

struct QAVCdrStream;

// ---- log ----

constexpr uint32_t DDS_SUBMODULE_MASK_SQLFILTER = 0x2000;

#define DDSLog_sqlError(method, ...) \
    DDSLog_logIf(DDS_SUBMODULE_MASK_SQLFILTER, QAVLog_LEVEL_ERROR, method, __VA_ARGS__)

extern const QAVLogMessageTemplate DDS_LOG_SQLFILTER_INTERNAL_ERROR_s;  // "internal error: %s"
extern const QAVLogMessageTemplate DDS_LOG_SQLFILTER_s;                 // "%s"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_MEMBER_NOT_FOUND_s;  // "member starting with [%s] not found\n"
extern const QAVLogMessageTemplate DDS_LOG_SQLFILTER_INDEX_RANGE_d;    // "index < 0 || index > %d\n"
extern const QAVLogMessageTemplate DDS_LOG_SQLFILTER_BRACKET_MISSING;  // "] missing on array index\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_DIMENSIONS_dd;  // "incorrrect number of array dimensions: %d found, expected %d\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_SEQUENCE_RANGE_dd;  // "sequence length out of range: %d > %d\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_NOT_PRIMITIVE_s;  // "symbol starting with [%s] is not a primitive\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_NOT_AGGREGATE_s;  // "symbol starting with [%s] is not a union or struct\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_NOT_ENUM_s;  // "symbol starting with [%s] is not an enum\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_COMPILER_FAILED_d;  // "SQL compiler failed with error-code: %d\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_PARSE_ERROR_ds;  // "expression parse error at column %d: %s\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_EXPRESSION_ERROR_dss;  // "content filter expression refused at column %d: %s: \"%s\"\n"
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_PARAMETER_ERROR_ds;  // "content filter parameter %d of \"%s\" (joined with ':') is ..."
extern const QAVLogMessageTemplate
    DDS_LOG_SQLFILTER_TOKEN_TOO_LONG_ds;  // "expression parse error at column %d: token '%s' is too long\n"

// ---- kinds ----
// DDS_TCKind values the filter names (wire/cdr/dds_typecode.h has the enumeration).

constexpr uint32_t DDS_SQLFILTER_KIND_MASK = 0x3FFFFFFFu;      // bits 0..29: the DDS_TCKind
constexpr uint32_t DDS_SQLFILTER_LITERAL_BIT = 0x40000000u;    // a literal of the expression
constexpr uint32_t DDS_SQLFILTER_PARAMETER_BIT = 0x80000000u;  // a parameter value

// ---- path steps ----

// One step of a member path, followed by the evaluator from the start of a sample.
// code: bits 12..15 the step kind, bits 0..11 a count.
typedef struct DDS_SqlFilterPathStep {
    uint16_t code;
    int16_t aux;          // load step: bytes from the current address to the loaded pointer;
                          // union check: bytes from the discriminator to the current address
    uint32_t value;       // offset step: bytes to add; union check: the discriminator's kind
    const int32_t *aux2;  // union check: the union's label table (filter_sample.h)
    uint32_t aux3;        // union check: member index; sequence check: element index
    uint8_t flag;         // union check: the member is the union's default member
} DDS_SqlFilterPathStep;

constexpr uint16_t DDS_SQLFILTER_STEP_KIND_MASK = 0xF000;
constexpr uint16_t DDS_SQLFILTER_STEP_COUNT_MASK = 0x0FFF;
constexpr uint16_t DDS_SQLFILTER_STEP_POINTER = 0x1000;  // + count: follow a pointer count times
constexpr uint16_t DDS_SQLFILTER_STEP_LOAD = 0x2000;     // + 1: load the pointer aux bytes on
constexpr uint16_t DDS_SQLFILTER_STEP_OFFSET = 0x3000;   // add value
constexpr uint16_t DDS_SQLFILTER_STEP_UNION_CHECK = 0x4000;
constexpr uint16_t DDS_SQLFILTER_STEP_SEQUENCE_CHECK = 0x6000;  // element aux3 below the length
constexpr uint16_t DDS_SQLFILTER_STEP_EMPTY = 0xF000;           // a path that has no step yet

// A member operand holds steps 0..step_count: at most this many steps.
constexpr int32_t DDS_SQLFILTER_PATH_STEP_MAX = 32;

// A sequence-check step reads the sequence record (DDS_Sequence) the current address points at:
// its length and its element buffer at these offsets; the load step after it uses the second.
constexpr int16_t DDS_SQLFILTER_SEQUENCE_BUFFER_OFFSET = (int16_t)offsetof(DDS_Sequence, contiguous_buffer);
constexpr int16_t DDS_SQLFILTER_SEQUENCE_LENGTH_OFFSET = (int16_t)offsetof(DDS_Sequence, length);

// ---- operands ----

// Operand classes: how the evaluator reaches the value.
constexpr int32_t DDS_SQLFILTER_CLASS_IMMEDIATE = 0;    // in the instruction stream
constexpr int32_t DDS_SQLFILTER_CLASS_OFFSET = 1;       // member at a fixed offset in the sample
constexpr int32_t DDS_SQLFILTER_CLASS_ADDRESS = 2;      // at an absolute address (never generated here)
constexpr int32_t DDS_SQLFILTER_CLASS_POOL_STRING = 3;  // string in the program's pool (its offset)
constexpr int32_t DDS_SQLFILTER_CLASS_PATH = 4;         // member through a path descriptor

struct DDS_SqlTypeSupport_DynamicType;

typedef struct DDS_SqlFilterOperand {
    uint32_t kind;          // DDS_TCKind | DDS_SQLFILTER_LITERAL_BIT | DDS_SQLFILTER_PARAMETER_BIT
    int32_t operand_class;  // DDS_SQLFILTER_CLASS_*
    union {
        int32_t long_value;
        int64_t longlong_value;
        double double_value;
        uint32_t pool_offset;  // class 3: offset of the string from the start of the pool
        struct {
            int32_t step_count;  // n: steps 0..n are in use
            DDS_SqlFilterPathStep steps[DDS_SQLFILTER_PATH_STEP_MAX];
        } path;
    } value;
    struct DDS_SqlFilterOperand *link;  // the first bound of BETWEEN: the second bound
    const struct DDS_SqlTypeSupport_DynamicType *member_type;
    int32_t key_only;  // -1 not known, 1 wholly inside the key, 0 not
} DDS_SqlFilterOperand;

// ---- the environment ----

enum DDS_SqlFilterAlignmentIndex {
    DDS_SQLFILTER_ALIGN_1BYTE = 0,  // boolean, char, octet
    DDS_SQLFILTER_ALIGN_SHORT,      // short, unsigned short
    DDS_SQLFILTER_ALIGN_LONG,       // long, unsigned long, enum, wide char
    DDS_SQLFILTER_ALIGN_FLOAT,
    DDS_SQLFILTER_ALIGN_DOUBLE,
    DDS_SQLFILTER_ALIGN_LONGLONG,  // long long, unsigned long long
    DDS_SQLFILTER_ALIGN_LONGDOUBLE,
    DDS_SQLFILTER_ALIGN_POINTER,  // strings, wide strings, pointer members, sequences
    DDS_SQLFILTER_ALIGN_COUNT
};

// 1, 2, 4, 4, 8, 8, 1, 8: pointers are 8 octets here.
extern const DDS_UnsignedShort DDS_SQLFILTER_DEFAULT_ALIGNMENTS[DDS_SQLFILTER_ALIGN_COUNT];

typedef DDS_SqlFilterOperand *(*DDS_SqlFilterSymbolLookupFunction)(
    const char *start, const char *end, const struct DDS_SqlTypeSupport_DynamicType *type);
typedef DDS_SqlFilterOperand *(*DDS_SqlFilterEnumLookupFunction)(const char *start, const char *end,
                                                                 const DDS_SqlFilterOperand *enum_member);
typedef void (*DDS_SqlFilterFreeFunction)(DDS_SqlFilterOperand *operand);

typedef struct DDS_SqlFilterEnvironment {
    DDS_Long node_initial;                                    // above 7
    DDS_Long node_increment;                                  // above 0
    DDS_Long label_initial;                                   // above 1
    DDS_Long label_increment;                                 // above 0
    DDS_Long parameter_initial;                               // 0 or more
    DDS_Long parameter_increment;                             // above 0
    DDS_Long pool_initial;                                    // 0 or more
    DDS_Long pool_increment;                                  // above 7
    DDS_Long build_sample_type;                               // make the filter sample type and buffer
    DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT];  // 0: the default
    DDS_SqlFilterSymbolLookupFunction symbol_lookup;
    DDS_SqlFilterEnumLookupFunction enum_lookup;
    DDS_SqlFilterFreeFunction free;
} DDS_SqlFilterEnvironment;

// {256, 32, 32, 16, 32, 16, 4, 16, 1, all 0, the three lookups of member_path.cpp}.
extern const DDS_SqlFilterEnvironment DDS_SQLFILTER_ENVIRONMENT_TEMPLATE;

// ---- the program ----

struct DDS_SqlTypeSupport_Registry;
struct DDS_SqlTypeSupport_DynamicPlugin;

// One heap block: this header, the string pool, the code (4-aligned), the path area.
typedef struct DDS_SqlFilterProgram {
    struct DDS_SqlTypeSupport_Registry *registry;
    struct DDS_SqlTypeSupport_DynamicPlugin *plugin;  // NULL without build_sample_type
    void *sample;                                     // the decoding buffer, or NULL
    uint32_t code_offset;                             // from the start of the block
    uint32_t pool_offset;
    uint32_t path_offset;
    uint32_t block_size;
    uint8_t key_only;  // 1 when every member read lies wholly inside the key
} DDS_SqlFilterProgram;

// ---- instruction words ----
// Bits 28..31 the class. Jump: bits 25..27 relation, 0..24 forward distance in words. Compare:
// bits 17..27 left kind, 6..16 right kind, 3..5 left class, 0..2 right class, then the operands.

constexpr uint32_t DDS_SQLFILTER_OP_RETURN = 1;
constexpr uint32_t DDS_SQLFILTER_OP_JUMP = 2;
constexpr uint32_t DDS_SQLFILTER_OP_COMPARE = 3;
constexpr uint32_t DDS_SQLFILTER_OP_MATCH = 4;  // string-match compare
constexpr uint32_t DDS_SQLFILTER_RETURN_TRUE = 0x10000001u;
constexpr uint32_t DDS_SQLFILTER_RETURN_FALSE = 0x10000000u;

// Relations of comparison nodes and jumps.
enum DDS_SqlFilterRelation {
    DDS_SQLFILTER_REL_ALWAYS = 0,
    DDS_SQLFILTER_REL_NE = 1,
    DDS_SQLFILTER_REL_LE = 2,
    DDS_SQLFILTER_REL_LT = 3,
    DDS_SQLFILTER_REL_GE = 4,
    DDS_SQLFILTER_REL_GT = 5,
    DDS_SQLFILTER_REL_EQ = 6,
    DDS_SQLFILTER_REL_INVALID = 7
};

// Logical node kinds.
constexpr int32_t DDS_SQLFILTER_NODE_AND = 0;
constexpr int32_t DDS_SQLFILTER_NODE_OR = 1;
constexpr int32_t DDS_SQLFILTER_NODE_COMPARE = 2;

// ---- generator status codes ----

constexpr int32_t DDS_SQLFILTER_STATUS_OK = 0;
constexpr int32_t DDS_SQLFILTER_STATUS_NOT_COMPARABLE = -2;
constexpr int32_t DDS_SQLFILTER_STATUS_PARAMETER_TABLE = -3;
constexpr int32_t DDS_SQLFILTER_STATUS_LABEL_TABLE = -4;
constexpr int32_t DDS_SQLFILTER_STATUS_NODE_TABLE = -5;
constexpr int32_t DDS_SQLFILTER_STATUS_NO_MEMORY = -6;
constexpr int32_t DDS_SQLFILTER_STATUS_PARAMETER_RANGE = -7;
constexpr int32_t DDS_SQLFILTER_STATUS_ADD_COMPARE = -8;
constexpr int32_t DDS_SQLFILTER_STATUS_NO_LOOKUP = -9;
constexpr int32_t DDS_SQLFILTER_STATUS_NO_FREE = -10;
constexpr int32_t DDS_SQLFILTER_STATUS_BAD_ENVIRONMENT = -11;
constexpr int32_t DDS_SQLFILTER_STATUS_NO_GENERATOR = -12;
constexpr int32_t DDS_SQLFILTER_STATUS_INVALID = -14;
constexpr int32_t DDS_SQLFILTER_STATUS_NO_OPERAND = -15;
constexpr int32_t DDS_SQLFILTER_STATUS_NO_NODE = -16;
constexpr int32_t DDS_SQLFILTER_STATUS_SAMPLE_TYPE = -18;

// ---- the code generator, as the parser calls it (sql_generator.cpp) ----

typedef struct DDS_SqlFilterGenerator DDS_SqlFilterGenerator;

DDS_SqlFilterGenerator *DDS_SqlFilterGenerator_new(const DDS_SqlFilterEnvironment *environment,
                                                   const struct DDS_SqlTypeSupport_DynamicType *type,
                                                   int32_t *status);
const DDS_SqlFilterEnvironment *DDS_SqlFilterGenerator_get_environment(const DDS_SqlFilterGenerator *self);
const struct DDS_SqlTypeSupport_DynamicType *DDS_SqlFilterGenerator_get_type(
    const DDS_SqlFilterGenerator *self);
int32_t DDS_SqlFilterGenerator_get_status(const DDS_SqlFilterGenerator *self);  // -12 for NULL
// Index of the new node, or -1 (status set).
int32_t DDS_SqlFilterGenerator_add_compare(DDS_SqlFilterGenerator *self, DDS_SqlFilterOperand *left,
                                           DDS_SqlFilterOperand *right, int32_t relation,
                                           DDS_Boolean free_members, DDS_Boolean string_match);
int32_t DDS_SqlFilterGenerator_add_between(DDS_SqlFilterGenerator *self, DDS_SqlFilterOperand *member,
                                           DDS_SqlFilterOperand *range);
DDS_SqlFilterOperand *DDS_SqlFilterGenerator_make_range(DDS_SqlFilterGenerator *self,
                                                        DDS_SqlFilterOperand *first,
                                                        DDS_SqlFilterOperand *second);
int32_t DDS_SqlFilterGenerator_add_logical(DDS_SqlFilterGenerator *self, int32_t left, int32_t right,
                                           int32_t kind);
int32_t DDS_SqlFilterGenerator_negate(DDS_SqlFilterGenerator *self, int32_t index);
// Literals: each takes the next of three slots in turn. NULL on failure (status set).
DDS_SqlFilterOperand *DDS_SqlFilterGenerator_long_literal(DDS_SqlFilterGenerator *self, int32_t value);
DDS_SqlFilterOperand *DDS_SqlFilterGenerator_longlong_literal(DDS_SqlFilterGenerator *self, int64_t value);
DDS_SqlFilterOperand *DDS_SqlFilterGenerator_double_literal(DDS_SqlFilterGenerator *self, double value);
DDS_SqlFilterOperand *DDS_SqlFilterGenerator_boolean_literal(DDS_SqlFilterGenerator *self, DDS_Boolean value);
// The characters in [start, end) copied into the string pool.
DDS_SqlFilterOperand *DDS_SqlFilterGenerator_string_literal(DDS_SqlFilterGenerator *self, const char *start,
                                                            const char *end);
// Parameter index made to exist and set from a literal (the literal bit becomes the parameter
// bit). FALSE on failure (status set).
DDS_Boolean DDS_SqlFilterGenerator_assert_parameter(DDS_SqlFilterGenerator *self, int32_t index,
                                                    const DDS_SqlFilterOperand *literal);
DDS_Boolean DDS_SqlFilterGenerator_set_string_parameter(DDS_SqlFilterGenerator *self, int32_t index,
                                                        const char *start, const char *end);
// The parameter's operand, or NULL with status -7 beyond the highest index set.
DDS_SqlFilterOperand *DDS_SqlFilterGenerator_get_parameter(DDS_SqlFilterGenerator *self, int32_t index);
// Reads the joined parameter text (sql_parameters.cpp, over the scanner).
DDS_Boolean DDS_SqlFilterGenerator_parse_parameters(DDS_SqlFilterGenerator *self, const char *text);
DDS_SqlFilterProgram *DDS_SqlFilterGenerator_build_program(DDS_SqlFilterGenerator *self);
// Frees the tables and the generator; the program block survives (delete_all frees it too).
void DDS_SqlFilterGenerator_delete(DDS_SqlFilterGenerator *self, int32_t *status);
void DDS_SqlFilterGenerator_delete_all(DDS_SqlFilterGenerator *self, int32_t *status);

// ---- the parser (sql_parser.cpp) ----

enum DDS_SqlFilterParseResult {
    DDS_SQLFILTER_PARSE_ACCEPTED = 0,
    DDS_SQLFILTER_PARSE_FAILED = 1,     // syntax error, or aborted by an action
    DDS_SQLFILTER_PARSE_EXHAUSTED = 2,  // the stacks would pass their limit
};

// Scans and parses expression (NUL-terminated) into generator calls, resolving paths with the
// generator's environment against its type. The scanner lives for this call only.
int DDS_SqlFilter_parse_expression(DDS_SqlFilterGenerator *generator, const char *expression);

// ---- member paths and symbols (member_path.cpp) ----

DDS_SqlFilterOperand *DDS_SqlFilter_symbol_lookup(const char *start, const char *end,
                                                  const struct DDS_SqlTypeSupport_DynamicType *type);
DDS_SqlFilterOperand *DDS_SqlFilter_enum_lookup(const char *start, const char *end,
                                                const DDS_SqlFilterOperand *enum_member);
void DDS_SqlFilter_free(DDS_SqlFilterOperand *operand);

// Why the lookups refused a path or a name, while a parse asks for it: the message's text without
// its line end, and its template. The parser names it in its own line, with the expression and
// the column, so the lookups print nothing then.
struct DDS_SqlFilterLookupReason {
    char text[160];
    const QAVLogMessageTemplate *what;  // NULL while nothing was refused
};
// The calling thread's, set by the parser around its lookups; NULL: the lookups log as usual.
extern thread_local DDS_SqlFilterLookupReason *DDS_SqlFilter_g_lookupReason;

// ---- the filter sample type, as the compiler and evaluator call it (filter_sample.cpp) ----

struct DDS_SqlTypeSupport_Registry *DDS_SqlTypeSupport_Registry_new(void);
void DDS_SqlTypeSupport_Registry_delete(struct DDS_SqlTypeSupport_Registry *registry);
struct DDS_SqlTypeSupport_DynamicType *DDS_SqlTypeSupport_create_dynamic_type(
    const DDS_TypeCode *type_code, const DDS_UnsignedShort alignments[DDS_SQLFILTER_ALIGN_COUNT],
    struct DDS_SqlTypeSupport_Registry *registry);
void DDS_SqlTypeSupport_delete_dynamic_type(struct DDS_SqlTypeSupport_DynamicType *type);
// The member's (or the type's) type code: enum names for enum-against-enum comparisons.
const DDS_TypeCode *DDS_SqlTypeSupport_DynamicType_get_type_code(
    const struct DDS_SqlTypeSupport_DynamicType *type);
struct DDS_SqlTypeSupport_DynamicPlugin *DDS_SqlTypeSupport_create_dynamic_plugin(
    const struct DDS_SqlTypeSupport_DynamicType *type);
void DDS_SqlTypeSupport_delete_dynamic_plugin(struct DDS_SqlTypeSupport_DynamicPlugin *plugin);
// Octets of a sample in the filter sample layout (the buffer is 8-aligned).
uint32_t DDS_SqlTypeSupport_DynamicPlugin_get_sample_size(
    const struct DDS_SqlTypeSupport_DynamicPlugin *plugin);
DDS_Boolean DDS_SqlTypeSupport_initialize_sample(const struct DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                 void *sample);
// Decodes within the stream's window only; never fails (short input leaves members as they were).
DDS_Boolean DDS_SqlTypeSupport_deserialize_sample(const struct DDS_SqlTypeSupport_DynamicPlugin *plugin,
                                                  QAVCdrStream *stream, void *sample);
void DDS_SqlTypeSupport_finalize_sample(const struct DDS_SqlTypeSupport_DynamicPlugin *plugin, void *sample);

// ---- compiling and evaluating (sql_compile.cpp, sql_evaluate.cpp) ----
// The forms of a content filter's compile, evaluate, evaluate-serialized, finalize and query
// functions: filter_data is the DDS_SqlFilterEnvironment, compile data the DDS_SqlFilterProgram.

DDS_ReturnCode_t DDS_SqlFilter_compile(void *filter_data, void **new_program, const char *expression,
                                       const struct DDS_StringSeq *parameters, const DDS_TypeCode *type_code,
                                       const char *type_class_name, void *old_program);
DDS_Boolean DDS_SqlFilter_evaluate(void *filter_data, void *program, const void *sample);
DDS_Boolean DDS_SqlFilter_evaluate_serializedI(void *filter_data, void *program, QAVCdrStream *stream);
void DDS_SqlFilter_finalize(void *filter_data, void *program);
DDS_Long DDS_SqlFilter_get_program_wordI(void *filter_data, void *program);

// "DDSSTRINGMATCH": rewrites "<path> MATCH <pattern>" into "<path> MATCH %0" with the pattern
// joined into parameter 0 (sql_string_match.cpp). 0 on success, 1 on failure (logged).
int DDS_StringMatchFilter_adjust_parametersI(const char *expression, struct DDS_StringSeq *parameters,
                                             char **new_expression);
