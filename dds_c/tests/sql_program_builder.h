#pragma once
// Test support: lays out a DDS_SqlFilterProgram block by hand, word for word as the SQL
// filter's code generator does (header, string pool, 4-aligned code, path area of 8-aligned
// descriptors holding native steps), so the evaluator can be tested without the compiler.
//
//   SqlProgramBuilder b;
//   auto f = b.label();
//   b.compare(member(DDS_TK_LONG, 8), longImmediate(1));
//   b.jump(DDS_SQLFILTER_REL_NE, f);
//   ...
//   SqlProgram program = b.build();

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dds_c/sql/sql_evaluate.h"

struct SqlProgramFree {
    void operator()(DDS_SqlFilterProgram *program) const { free(program); }
};
using SqlProgram = std::unique_ptr<DDS_SqlFilterProgram, SqlProgramFree>;

// One operand as the generator emits it.
struct SqlOperand {
    uint32_t kind = DDS_TK_LONG;
    int32_t operandClass = DDS_SQLFILTER_CLASS_IMMEDIATE;
    uint64_t bits = 0;  // class 0: the value's bits; classes 1 and 2 (and others): the data word
    std::string text;   // class 3: the pool string
    std::vector<DDS_SqlFilterPathStep> steps;  // class 4: steps 0..n
    bool raw = false;                          // bits is the one data word, whatever the class
};

inline SqlOperand immediate(uint32_t kind, uint32_t word) {
    return SqlOperand{kind, DDS_SQLFILTER_CLASS_IMMEDIATE, word, {}, {}};
}
inline SqlOperand longImmediate(int32_t value) {
    return immediate(DDS_TK_LONG, (uint32_t)value);
}
inline SqlOperand doubleImmediate(double value, uint32_t kind = DDS_TK_DOUBLE) {
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    return SqlOperand{kind, DDS_SQLFILTER_CLASS_IMMEDIATE, bits, {}, {}};
}
inline SqlOperand longLongImmediate(uint32_t kind, uint64_t value) {
    return SqlOperand{kind, DDS_SQLFILTER_CLASS_IMMEDIATE, value, {}, {}};
}
inline SqlOperand poolString(const std::string &text) {
    return SqlOperand{DDS_TK_STRING, DDS_SQLFILTER_CLASS_POOL_STRING, 0, text, {}};
}
inline SqlOperand member(uint32_t kind, uint32_t offset) {
    return SqlOperand{kind, DDS_SQLFILTER_CLASS_OFFSET, offset, {}, {}};
}
inline SqlOperand pathMember(uint32_t kind, std::vector<DDS_SqlFilterPathStep> steps) {
    return SqlOperand{kind, DDS_SQLFILTER_CLASS_PATH, 0, {}, std::move(steps)};
}
// An operand of any class with one data word, for classes the generator never makes.
inline SqlOperand rawOperand(uint32_t kind, int32_t operandClass, uint32_t word) {
    return SqlOperand{kind, operandClass, word, {}, {}, true};
}

inline DDS_SqlFilterPathStep pathStep(uint16_t code) {
    DDS_SqlFilterPathStep step{};
    step.code = code;
    return step;
}
inline DDS_SqlFilterPathStep offsetStep(uint32_t value) {
    DDS_SqlFilterPathStep step = pathStep(DDS_SQLFILTER_STEP_OFFSET);
    step.value = value;
    return step;
}
inline DDS_SqlFilterPathStep pointerStep(uint16_t count) {
    return pathStep((uint16_t)(DDS_SQLFILTER_STEP_POINTER + count));
}
inline DDS_SqlFilterPathStep loadStep(int16_t aux) {
    DDS_SqlFilterPathStep step = pathStep(DDS_SQLFILTER_STEP_LOAD + 1);
    step.aux = aux;
    return step;
}
inline DDS_SqlFilterPathStep sequenceCheckStep(uint32_t index) {
    DDS_SqlFilterPathStep step = pathStep(DDS_SQLFILTER_STEP_SEQUENCE_CHECK);
    step.aux3 = index;
    return step;
}
inline DDS_SqlFilterPathStep unionCheckStep(uint32_t discriminatorKind, int16_t fromDiscriminator,
                                            const int32_t *labels, uint32_t memberIndex, bool isDefault) {
    DDS_SqlFilterPathStep step = pathStep(DDS_SQLFILTER_STEP_UNION_CHECK);
    step.value = discriminatorKind;
    step.aux = fromDiscriminator;
    step.aux2 = labels;
    step.aux3 = memberIndex;
    step.flag = isDefault ? 1 : 0;
    return step;
}

class SqlProgramBuilder {
public:
    using Label = size_t;

    Label label() {
        labels_.push_back(SIZE_MAX);
        return labels_.size() - 1;
    }
    void place(Label l) { items_.push_back(Item{Item::PLACE, 0, {}, {}, l}); }
    void compare(SqlOperand left, SqlOperand right, bool match = false) {
        const uint32_t word = ((match ? DDS_SQLFILTER_OP_MATCH : DDS_SQLFILTER_OP_COMPARE) << 28) |
                              (left.kind << 17) | (right.kind << 6) | ((uint32_t)left.operandClass << 3) |
                              (uint32_t)right.operandClass;
        items_.push_back(Item{Item::COMPARE, word, std::move(left), std::move(right), 0});
    }
    void jump(uint32_t relation, Label target) {
        items_.push_back(Item{Item::JUMP, (DDS_SQLFILTER_OP_JUMP << 28) | (relation << 25), {}, {}, target});
    }
    void ret(bool value) { word(value ? DDS_SQLFILTER_RETURN_TRUE : DDS_SQLFILTER_RETURN_FALSE); }
    void word(uint32_t w) { items_.push_back(Item{Item::WORD, w, {}, {}, 0}); }

    // The block, from malloc as the generator's is, so 16-aligned.
    SqlProgram build(uint8_t keyOnly = 0) {
        std::string pool;
        for (Item &item : items_) {
            for (SqlOperand *o : {&item.left, &item.right}) {
                if (o->operandClass == DDS_SQLFILTER_CLASS_POOL_STRING && !o->raw &&
                    item.kind == Item::COMPARE) {
                    o->bits = pool.size();
                    pool += o->text;
                    pool += '\0';
                }
            }
        }
        const size_t codeOffset = align(sizeof(DDS_SqlFilterProgram) + pool.size(), 4);
        code_.clear();
        paths_.clear();
        descriptorWords_.clear();
        std::vector<std::pair<size_t, Label>> jumps;
        for (const Item &item : items_) {
            switch (item.kind) {
                case Item::PLACE:
                    labels_[item.target] = code_.size();
                    break;
                case Item::COMPARE:
                    code_.push_back(item.word);
                    emitOperand(item.left, codeOffset);
                    emitOperand(item.right, codeOffset);
                    break;
                case Item::JUMP:
                    jumps.emplace_back(code_.size(), item.target);
                    code_.push_back(item.word);
                    break;
                case Item::WORD:
                    code_.push_back(item.word);
                    break;
            }
        }
        for (const auto &[at, target] : jumps) {
            code_[at] |= (uint32_t)(labels_[target] - at);
        }
        // The path area starts right after the code, its descriptors on 8-octet boundaries of
        // the block: the first one 4 octets in when the code ends between two such boundaries.
        const size_t pathOffset = codeOffset + 4 * code_.size();
        const size_t lead = align(pathOffset, 8) - pathOffset;
        for (const size_t at : descriptorWords_) {
            code_[at] += (uint32_t)lead;
        }
        const size_t size = pathOffset + lead + paths_.size();
        auto *block = static_cast<char *>(calloc(1, size));
        DDS_SqlFilterProgram header{};
        header.code_offset = (uint32_t)codeOffset;
        header.pool_offset = (uint32_t)sizeof(DDS_SqlFilterProgram);
        header.path_offset = (uint32_t)pathOffset;
        header.block_size = (uint32_t)size;
        header.key_only = keyOnly;
        memcpy(block, &header, sizeof(header));
        memcpy(block + header.pool_offset, pool.data(), pool.size());
        memcpy(block + codeOffset, code_.data(), 4 * code_.size());
        if (!paths_.empty()) {
            memcpy(block + pathOffset + lead, paths_.data(), paths_.size());
        }
        return SqlProgram(reinterpret_cast<DDS_SqlFilterProgram *>(block));
    }

private:
    struct Item {
        enum Kind { PLACE, COMPARE, JUMP, WORD } kind;
        uint32_t word;
        SqlOperand left;
        SqlOperand right;
        Label target;
    };

    static size_t align(size_t n, size_t to) { return (n + to - 1) / to * to; }

    void emitOperand(const SqlOperand &o, size_t codeOffset) {
        const bool wide = o.kind == DDS_TK_LONGLONG || o.kind == DDS_TK_ULONGLONG;
        const bool real = o.kind == DDS_TK_DOUBLE || o.kind == DDS_TK_FLOAT;
        if (o.raw) {
            code_.push_back((uint32_t)o.bits);
            return;
        }
        switch (o.operandClass) {
            case DDS_SQLFILTER_CLASS_IMMEDIATE:
                if (real && (codeOffset + 4 * code_.size()) % 8 != 0) {
                    code_.push_back(0xDEADBEEF);  // padding: never read
                }
                code_.push_back((uint32_t)o.bits);
                if (wide || real) {
                    code_.push_back((uint32_t)(o.bits >> 32));
                }
                break;
            case DDS_SQLFILTER_CLASS_PATH: {
                descriptorWords_.push_back(code_.size());
                code_.push_back((uint32_t)paths_.size());
                const int32_t count = (int32_t)o.steps.size() - 1;
                std::vector<char> descriptor(DDS_SQLFILTER_PATH_STEPS_OFFSET +
                                             o.steps.size() * sizeof(o.steps[0]));
                memcpy(descriptor.data(), &count, sizeof(count));
                memcpy(descriptor.data() + DDS_SQLFILTER_PATH_STEPS_OFFSET, o.steps.data(),
                       o.steps.size() * sizeof(o.steps[0]));
                paths_.insert(paths_.end(), descriptor.begin(), descriptor.end());
                paths_.resize(align(paths_.size(), 8));
                break;
            }
            default:
                code_.push_back((uint32_t)o.bits);
                break;
        }
    }

    std::vector<Item> items_;
    std::vector<size_t> labels_;
    std::vector<uint32_t> code_;
    std::vector<char> paths_;
    std::vector<size_t> descriptorWords_;  // code words holding a descriptor's offset
};

// One comparison node with its relation.
struct SqlCondition {
    SqlOperand left;
    uint32_t relation;
    SqlOperand right;
    bool match = false;
};

inline uint32_t sqlComplement(uint32_t relation) {
    switch (relation) {
        case DDS_SQLFILTER_REL_NE:
            return DDS_SQLFILTER_REL_EQ;
        case DDS_SQLFILTER_REL_EQ:
            return DDS_SQLFILTER_REL_NE;
        case DDS_SQLFILTER_REL_LT:
            return DDS_SQLFILTER_REL_GE;
        case DDS_SQLFILTER_REL_GE:
            return DDS_SQLFILTER_REL_LT;
        case DDS_SQLFILTER_REL_LE:
            return DDS_SQLFILTER_REL_GT;
        case DDS_SQLFILTER_REL_GT:
            return DDS_SQLFILTER_REL_LE;
        default:
            return relation;
    }
}

// The generator's code for one comparison: compare, jump with its relation to TRUE, return
// FALSE, return TRUE.
inline SqlProgram singleCondition(const SqlCondition &c) {
    SqlProgramBuilder b;
    const auto yes = b.label();
    b.compare(c.left, c.right, c.match);
    b.jump(c.relation, yes);
    b.ret(false);
    b.place(yes);
    b.ret(true);
    return b.build();
}

// The generator's code for c1 AND c2 AND ...: each comparison followed by a jump with the
// complementary relation to FALSE, then an unconditional jump to TRUE.
inline SqlProgram allConditions(const std::vector<SqlCondition> &conditions) {
    SqlProgramBuilder b;
    const auto no = b.label();
    const auto yes = b.label();
    for (const SqlCondition &c : conditions) {
        b.compare(c.left, c.right, c.match);
        b.jump(sqlComplement(c.relation), no);
    }
    b.jump(DDS_SQLFILTER_REL_ALWAYS, yes);
    b.place(no);
    b.ret(false);
    b.place(yes);
    b.ret(true);
    return b.build();
}

// c1 OR c2 OR ...: each comparison followed by a jump with its relation to TRUE, then an
// unconditional jump to FALSE.
inline SqlProgram anyCondition(const std::vector<SqlCondition> &conditions) {
    SqlProgramBuilder b;
    const auto no = b.label();
    const auto yes = b.label();
    for (const SqlCondition &c : conditions) {
        b.compare(c.left, c.right, c.match);
        b.jump(c.relation, yes);
    }
    b.jump(DDS_SQLFILTER_REL_ALWAYS, no);
    b.place(no);
    b.ret(false);
    b.place(yes);
    b.ret(true);
    return b.build();
}

inline bool sqlEvaluate(const SqlProgram &program, const void *sample) {
    return DDS_SqlFilter_evaluate(nullptr, program.get(), sample) == DDS_BOOLEAN_TRUE;
}
