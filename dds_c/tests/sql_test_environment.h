#pragma once
// A stand-in environment for the SQL filter compiler's tests. The environment is a table of
// functions, so its lookups are replaced here by ones that resolve a fixed set of member names
// into operands the way the member lookup does (kind, class 4, a path whose first step is
// the member's offset, key-only), count what they allocate and free, and remember every path
// text they were given. Helpers compile an expression with it and read the program's words.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dds_c/sql/sql_filter.h"
#include "dds_c/sql/sql_generator.h"

struct SqlFakeMember {
    const char *name;
    uint32_t kind;
    int32_t step_count;  // steps 0..step_count below; 0 with one offset step is a fixed offset
    DDS_SqlFilterPathStep steps[3];
    int32_t key_only;
};

constexpr DDS_SqlFilterPathStep sqlOffsetStep(uint32_t offset) {
    return {DDS_SQLFILTER_STEP_OFFSET, 0, offset, nullptr, 0, 0};
}

// ShapeType-like members first (color the key at 0, x at 4, y at 8), then one of each kind.
inline const SqlFakeMember SQL_FAKE_MEMBERS[] = {
    {"color", DDS_TK_STRING, 0, {sqlOffsetStep(0)}, 1},
    {"x", DDS_TK_LONG, 0, {sqlOffsetStep(4)}, 0},
    {"y", DDS_TK_LONG, 0, {sqlOffsetStep(8)}, 0},
    {"e", DDS_TK_ENUM, 0, {sqlOffsetStep(12)}, 0},
    {"b", DDS_TK_BOOLEAN, 0, {sqlOffsetStep(16)}, 0},
    {"u", DDS_TK_ULONG, 0, {sqlOffsetStep(20)}, 0},
    {"ll", DDS_TK_LONGLONG, 0, {sqlOffsetStep(24)}, 0},
    {"ull", DDS_TK_ULONGLONG, 0, {sqlOffsetStep(32)}, 0},
    {"d", DDS_TK_DOUBLE, 0, {sqlOffsetStep(40)}, 0},
    {"f", DDS_TK_FLOAT, 0, {sqlOffsetStep(48)}, 0},
    {"s", DDS_TK_SHORT, 0, {sqlOffsetStep(52)}, 0},
    {"us", DDS_TK_USHORT, 0, {sqlOffsetStep(54)}, 0},
    {"o", DDS_TK_OCTET, 0, {sqlOffsetStep(56)}, 0},
    {"c", DDS_TK_CHAR, 0, {sqlOffsetStep(57)}, 0},
    {"wc", DDS_TK_WCHAR, 0, {sqlOffsetStep(60)}, 0},
    {"ws", DDS_TK_WSTRING, 0, {sqlOffsetStep(64)}, 0},
    {"ld", DDS_TK_LONGDOUBLE, 0, {sqlOffsetStep(80)}, 0},
    {"e2", DDS_TK_ENUM, 0, {sqlOffsetStep(96)}, 0},
    {"k", DDS_TK_LONG, 0, {sqlOffsetStep(100)}, 1},
    {"at0", DDS_TK_LONG, 0, {sqlOffsetStep(0)}, 0},
    // A member behind a pointer: offset 104, follow the pointer, offset 4 (class 4).
    {"pos.x",
     DDS_TK_LONG,
     2,
     {sqlOffsetStep(104), {DDS_SQLFILTER_STEP_POINTER | 1, 0, 0, nullptr, 0, 0}, sqlOffsetStep(4)},
     0},
};

// What the fake lookups did, shared by every test of the process (tests may run lookups on
// several threads).
struct SqlFakeLookupLog {
    std::atomic<int> made{0};
    std::atomic<int> freed{0};
    std::mutex mutex;
    std::vector<std::string> texts;  // path texts given to the symbol lookup, in order
};

inline SqlFakeLookupLog &sqlFakeLog() {
    static SqlFakeLookupLog log;
    return log;
}

inline DDS_SqlFilterOperand *sqlFakeNewOperand() {
    DDS_SqlFilterOperand *operand = (DDS_SqlFilterOperand *)calloc(1, sizeof(DDS_SqlFilterOperand));
    if (operand != nullptr) {
        ++sqlFakeLog().made;
    }
    return operand;
}

// Resolves the names of SQL_FAKE_MEMBERS; any other text that starts with "a" is a long at
// offset 0 (so that tests can see which text a path hands over).
inline DDS_SqlFilterOperand *sqlFakeSymbolLookup(const char *start, const char *end,
                                                 const struct DDS_SqlTypeSupport_DynamicType *) {
    std::string text(start, end);
    {
        std::lock_guard<std::mutex> guard(sqlFakeLog().mutex);
        sqlFakeLog().texts.push_back(text);
    }
    const SqlFakeMember *found = nullptr;
    static const SqlFakeMember anyA = {"a", DDS_TK_LONG, 0, {sqlOffsetStep(0)}, 0};
    for (const SqlFakeMember &member : SQL_FAKE_MEMBERS) {
        if (text == member.name) {
            found = &member;
        }
    }
    if (found == nullptr && !text.empty() && text[0] == 'a') {
        found = &anyA;
    }
    if (found == nullptr) {
        return nullptr;
    }
    DDS_SqlFilterOperand *operand = sqlFakeNewOperand();
    operand->kind = found->kind;
    operand->operand_class = DDS_SQLFILTER_CLASS_PATH;
    operand->value.path.step_count = found->step_count;
    for (int32_t i = 0; i <= found->step_count; ++i) {
        operand->value.path.steps[i] = found->steps[i];
    }
    operand->key_only = found->key_only;
    return operand;
}

// RED 0, GREEN 1, BLUE 2 for every enum member.
inline DDS_SqlFilterOperand *sqlFakeEnumLookup(const char *start, const char *end,
                                               const DDS_SqlFilterOperand *member) {
    static const char *const names[] = {"RED", "GREEN", "BLUE"};
    if (member == nullptr || (member->kind & DDS_SQLFILTER_KIND_MASK) != DDS_TK_ENUM) {
        return nullptr;
    }
    std::string name(start, end);
    for (int32_t i = 0; i < 3; ++i) {
        if (name == names[i]) {
            DDS_SqlFilterOperand *constant = sqlFakeNewOperand();
            constant->kind = DDS_TK_LONG;
            constant->operand_class = DDS_SQLFILTER_CLASS_IMMEDIATE;
            constant->value.long_value = i;
            return constant;
        }
    }
    return nullptr;
}

inline void sqlFakeFree(DDS_SqlFilterOperand *operand) {
    if (operand != nullptr) {
        ++sqlFakeLog().freed;
        free(operand);
    }
}

// The template's sizes with the fake lookups.
inline DDS_SqlFilterEnvironment sqlFakeEnvironment() {
    return {256,
            32,
            32,
            16,
            32,
            16,
            4,
            16,
            1,
            {0, 0, 0, 0, 0, 0, 0, 0},
            sqlFakeSymbolLookup,
            sqlFakeEnumLookup,
            sqlFakeFree};
}

// Words of an operand's data at a block offset (a double immediate starts 8-aligned).
inline size_t sqlOperandWords(uint32_t kind, uint32_t operandClass, size_t blockOffset) {
    if (operandClass != 0) {
        return 1;
    }
    kind &= 0x7FF;
    if (kind == DDS_TK_DOUBLE || kind == DDS_TK_FLOAT) {
        return (blockOffset % 8 == 0 ? 0 : 1) + 2;
    }
    return (kind == DDS_TK_LONGLONG || kind == DDS_TK_ULONGLONG) ? 2 : 1;
}

inline const uint32_t *sqlCode(const DDS_SqlFilterProgram *program) {
    return (const uint32_t *)((const uint8_t *)program + program->code_offset);
}

// The program's code up to and including its return TRUE, decoded instruction by instruction.
inline std::vector<uint32_t> sqlCodeWords(const DDS_SqlFilterProgram *program) {
    const uint32_t *code = sqlCode(program);
    size_t limit = (program->path_offset - program->code_offset) / 4;
    std::vector<uint32_t> words;
    size_t i = 0;
    while (i < limit) {
        uint32_t word = code[i];
        size_t length = 1;
        if ((word >> 28) == DDS_SQLFILTER_OP_COMPARE || (word >> 28) == DDS_SQLFILTER_OP_MATCH) {
            length += sqlOperandWords(word >> 17, (word >> 3) & 7, program->code_offset + (i + 1) * 4);
            length += sqlOperandWords(word >> 6, word & 7, program->code_offset + (i + length) * 4);
        }
        words.insert(words.end(), code + i, code + i + length);
        i += length;
        if (word == DDS_SQLFILTER_RETURN_TRUE) {
            break;
        }
    }
    return words;
}

// One compile through the generator and parser, as the compiler will run them.
struct SqlCompiled {
    int parse = -1;  // the parse result; -2 when the parameters were refused
    int32_t status = 0;
    DDS_SqlFilterProgram *program = nullptr;
    std::vector<uint32_t> code;

    SqlCompiled() = default;
    SqlCompiled(const SqlCompiled &) = delete;
    SqlCompiled &operator=(const SqlCompiled &) = delete;
    SqlCompiled(SqlCompiled &&other) noexcept
        : parse(other.parse), status(other.status), program(other.program), code(std::move(other.code)) {
        other.program = nullptr;
    }
    ~SqlCompiled() { free(program); }

    bool ok() const { return parse == 0 && status == 0 && program != nullptr; }
};

inline SqlCompiled sqlCompile(const char *expression, const char *parameters = nullptr,
                              const DDS_SqlFilterEnvironment *environment = nullptr) {
    DDS_SqlFilterEnvironment fake = sqlFakeEnvironment();
    SqlCompiled result;
    DDS_SqlFilterGenerator *generator =
        DDS_SqlFilterGenerator_new(environment != nullptr ? environment : &fake, nullptr, &result.status);
    if (generator == nullptr) {
        return result;
    }
    if (parameters != nullptr && !DDS_SqlFilterGenerator_parse_parameters(generator, parameters)) {
        result.parse = -2;
    } else {
        result.parse = DDS_SqlFilter_parse_expression(generator, expression);
    }
    if (result.parse == 0) {
        result.program = DDS_SqlFilterGenerator_build_program(generator);
    }
    result.status = DDS_SqlFilterGenerator_get_status(generator);
    if (result.program != nullptr) {
        result.code = sqlCodeWords(result.program);
    }
    int32_t deleted = 0;
    DDS_SqlFilterGenerator_delete(generator, &deleted);  // the block stays with result
    return result;
}

// Checks that every lookup result was freed since the fixture began.
class SqlFakeEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        made_ = sqlFakeLog().made;
        freed_ = sqlFakeLog().freed;
    }
    void TearDown() override {
        EXPECT_EQ(sqlFakeLog().made - made_, sqlFakeLog().freed - freed_) << "lookup operands not freed";
    }

private:
    int made_ = 0;
    int freed_ = 0;
};
