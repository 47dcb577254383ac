// The SQL filter parser: the grammar as data, an LALR(1) table builder, and the driver.
//
// The builder makes LR(1) item sets and merges each new set into the one with the same
// kernel core as it goes (so the result is the LALR(1) automaton), re-running a merged
// state's transitions whenever its lookaheads grow. Conflicts are settled as a parser
// generator settles them: shift against reduce by the precedence of AND (over OR, both
// grouping from the left), reduce against reduce for the production listed first. The one
// reduce/reduce conflict of the grammar is intended: after "path LIKE 'text'" the
// string-match production takes the string over the string operand production, so that a
// pattern literal is only accepted against a string member.
//
// The tables are built once (a function-local static, thread-safe to initialize) and only
// read afterwards; each parse keeps its stacks to itself, so parses on several threads do not
// meet. The driver needs no recursion: its stacks start with 200 entries on the call stack
// and move to the heap, doubling, up to 10000 entries.

#include "dds_c/sql/sql_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <vector>

namespace {

// ---- the grammar ----

constexpr int DDS_SQLFILTER_TERMINAL_COUNT = DDS_SQLFILTER_TOKEN_COUNT;
static_assert(DDS_SQLFILTER_TERMINAL_COUNT <= 32, "lookahead sets are 32-bit masks");

enum DDS_SqlFilterNonterminal {
    DDS_SQLFILTER_NT_START = DDS_SQLFILTER_TERMINAL_COUNT,
    DDS_SQLFILTER_NT_EXPR,
    DDS_SQLFILTER_NT_COMPARISON,
    DDS_SQLFILTER_NT_PREDICATE,
    DDS_SQLFILTER_NT_RELOP,
    DDS_SQLFILTER_NT_MATCH,
    DDS_SQLFILTER_NT_OPERAND,
    DDS_SQLFILTER_NT_PATH,
    DDS_SQLFILTER_SYMBOL_COUNT
};

constexpr int DDS_SQLFILTER_NONTERMINAL_COUNT = DDS_SQLFILTER_SYMBOL_COUNT - DDS_SQLFILTER_TERMINAL_COUNT;

// What a reduction does.
enum DDS_SqlFilterReduction {
    DDS_SQLFILTER_REDUCE_ACCEPT,
    DDS_SQLFILTER_REDUCE_EMPTY,      // no node
    DDS_SQLFILTER_REDUCE_PASS,       // the value of the only symbol
    DDS_SQLFILTER_REDUCE_LOGICAL,    // expr AND / OR expr
    DDS_SQLFILTER_REDUCE_INNER,      // ( expr )
    DDS_SQLFILTER_REDUCE_NOT,        // NOT comparison / predicate
    DDS_SQLFILTER_REDUCE_NOT_INNER,  // NOT ( expr )
    DDS_SQLFILTER_REDUCE_PATH_OPERAND,
    DDS_SQLFILTER_REDUCE_OPERAND_PATH,
    DDS_SQLFILTER_REDUCE_OPERAND_OPERAND,
    DDS_SQLFILTER_REDUCE_PATH_PATH,
    DDS_SQLFILTER_REDUCE_BETWEEN,
    DDS_SQLFILTER_REDUCE_NOT_BETWEEN,
    DDS_SQLFILTER_REDUCE_MATCH,
    DDS_SQLFILTER_REDUCE_MATCH_STRING,
    DDS_SQLFILTER_REDUCE_RELATION,  // relop and match: the production's relation
    DDS_SQLFILTER_REDUCE_INT32,
    DDS_SQLFILTER_REDUCE_INT64,
    DDS_SQLFILTER_REDUCE_FLOAT,
    DDS_SQLFILTER_REDUCE_STRING,
    DDS_SQLFILTER_REDUCE_PARAMETER,
    DDS_SQLFILTER_REDUCE_BOOLEAN,  // the production's value
    DDS_SQLFILTER_REDUCE_PATH
};

constexpr int DDS_SQLFILTER_RHS_MAX = 6;

struct DDS_SqlFilterProduction {
    int lhs;
    int length;
    int rhs[DDS_SQLFILTER_RHS_MAX];
    DDS_SqlFilterReduction reduction;
    int32_t value;  // relation or boolean; logical: the node kind
};

#define T(name) DDS_SQLFILTER_TOKEN_##name
#define N(name) DDS_SQLFILTER_NT_##name
#define R(name) DDS_SQLFILTER_REDUCE_##name

const DDS_SqlFilterProduction DDS_SQLFILTER_PRODUCTIONS[] = {
    {N(START), 1, {N(EXPR)}, R(ACCEPT), 0},
    {N(EXPR), 0, {}, R(EMPTY), 0},
    {N(EXPR), 1, {N(COMPARISON)}, R(PASS), 0},
    {N(EXPR), 1, {N(PREDICATE)}, R(PASS), 0},
    {N(EXPR), 3, {N(EXPR), T(AND), N(EXPR)}, R(LOGICAL), DDS_SQLFILTER_NODE_AND},
    {N(EXPR), 3, {N(EXPR), T(OR), N(EXPR)}, R(LOGICAL), DDS_SQLFILTER_NODE_OR},
    {N(EXPR), 3, {T(LPAREN), N(EXPR), T(RPAREN)}, R(INNER), 0},
    {N(EXPR), 2, {T(NOT), N(COMPARISON)}, R(NOT), 0},
    {N(EXPR), 2, {T(NOT), N(PREDICATE)}, R(NOT), 0},
    {N(EXPR), 4, {T(NOT), T(LPAREN), N(EXPR), T(RPAREN)}, R(NOT_INNER), 0},
    {N(COMPARISON), 3, {N(PATH), N(RELOP), N(OPERAND)}, R(PATH_OPERAND), 0},
    {N(COMPARISON), 3, {N(OPERAND), N(RELOP), N(PATH)}, R(OPERAND_PATH), 0},
    {N(COMPARISON), 3, {N(OPERAND), N(RELOP), N(OPERAND)}, R(OPERAND_OPERAND), 0},
    {N(COMPARISON), 3, {N(PATH), N(RELOP), N(PATH)}, R(PATH_PATH), 0},
    {N(PREDICATE), 5, {N(PATH), T(BETWEEN), N(OPERAND), T(AND), N(OPERAND)}, R(BETWEEN), 0},
    {N(PREDICATE), 6, {N(PATH), T(NOT), T(BETWEEN), N(OPERAND), T(AND), N(OPERAND)}, R(NOT_BETWEEN), 0},
    {N(PREDICATE), 3, {N(PATH), N(MATCH), N(OPERAND)}, R(MATCH), 0},
    {N(PREDICATE), 4, {N(PATH), N(MATCH), T(STRING_BEGIN), T(STRING_END)}, R(MATCH_STRING), 0},
    {N(RELOP), 1, {T(EQ)}, R(RELATION), DDS_SQLFILTER_REL_EQ},
    {N(RELOP), 1, {T(GT)}, R(RELATION), DDS_SQLFILTER_REL_GT},
    {N(RELOP), 1, {T(GE)}, R(RELATION), DDS_SQLFILTER_REL_GE},
    {N(RELOP), 1, {T(LT)}, R(RELATION), DDS_SQLFILTER_REL_LT},
    {N(RELOP), 1, {T(LE)}, R(RELATION), DDS_SQLFILTER_REL_LE},
    {N(RELOP), 1, {T(NE)}, R(RELATION), DDS_SQLFILTER_REL_NE},
    {N(MATCH), 1, {T(LIKE)}, R(RELATION), DDS_SQLFILTER_REL_EQ},
    {N(MATCH), 1, {T(MATCH)}, R(RELATION), DDS_SQLFILTER_REL_EQ},
    {N(OPERAND), 1, {T(INT32_LITERAL)}, R(INT32), 0},
    {N(OPERAND), 1, {T(INT64_LITERAL)}, R(INT64), 0},
    {N(OPERAND), 1, {T(FLOAT_LITERAL)}, R(FLOAT), 0},
    {N(OPERAND), 2, {T(STRING_BEGIN), T(STRING_END)}, R(STRING), 0},
    {N(OPERAND), 1, {T(PARAMETER)}, R(PARAMETER), 0},
    {N(OPERAND), 1, {T(TRUE)}, R(BOOLEAN), 1},
    {N(OPERAND), 1, {T(FALSE)}, R(BOOLEAN), 0},
    {N(PATH), 2, {T(PATH_BEGIN), T(PATH_END)}, R(PATH), 0},
};

#undef T
#undef N
#undef R

constexpr int DDS_SQLFILTER_PRODUCTION_COUNT =
    (int)(sizeof(DDS_SQLFILTER_PRODUCTIONS) / sizeof(DDS_SQLFILTER_PRODUCTIONS[0]));

// Precedence of the terminals that have one: OR below AND, both grouping from the left.
int DDS_SqlFilterParser_terminalPrecedence(int terminal) {
    return terminal == DDS_SQLFILTER_TOKEN_OR ? 1 : terminal == DDS_SQLFILTER_TOKEN_AND ? 2 : 0;
}

// A production's precedence is that of its last terminal with one.
int DDS_SqlFilterParser_productionPrecedence(int production) {
    const DDS_SqlFilterProduction &p = DDS_SQLFILTER_PRODUCTIONS[production];
    for (int i = p.length - 1; i >= 0; --i) {
        if (p.rhs[i] < DDS_SQLFILTER_TERMINAL_COUNT && DDS_SqlFilterParser_terminalPrecedence(p.rhs[i]) > 0) {
            return DDS_SqlFilterParser_terminalPrecedence(p.rhs[i]);
        }
    }
    return 0;
}

// ---- the tables ----

enum DDS_SqlFilterParserActionKind : uint8_t {
    DDS_SQLFILTER_ACTION_ERROR = 0,
    DDS_SQLFILTER_ACTION_SHIFT,
    DDS_SQLFILTER_ACTION_REDUCE,
    DDS_SQLFILTER_ACTION_ACCEPT
};

struct DDS_SqlFilterParserAction {
    uint8_t kind;
    uint16_t value;  // shift: the next state; reduce: the production
};

struct DDS_SqlFilterParserTables {
    DDS_SqlFilterParserTableReport report;
    std::vector<DDS_SqlFilterParserAction> actions;  // state * terminals + terminal
    std::vector<int16_t> gotos;                      // state * nonterminals + nonterminal
};

// ---- the builder ----

// An item is (production, dot), keyed production * 8 + dot; its lookaheads are a mask.
typedef std::map<uint32_t, uint32_t> DDS_SqlFilterItemSet;

constexpr uint32_t DDS_SQLFILTER_DOT_SPAN = 8;
static_assert(DDS_SQLFILTER_RHS_MAX < (int)DDS_SQLFILTER_DOT_SPAN, "the dot fits its part of the key");

struct DDS_SqlFilterBuilderState {
    DDS_SqlFilterItemSet items;
    int transitions[DDS_SQLFILTER_SYMBOL_COUNT];
};

struct DDS_SqlFilterGrammarSets {
    bool nullable[DDS_SQLFILTER_SYMBOL_COUNT];
    uint32_t first[DDS_SQLFILTER_SYMBOL_COUNT];
};

DDS_SqlFilterGrammarSets DDS_SqlFilterParser_grammarSets() {
    DDS_SqlFilterGrammarSets sets = {};
    for (int t = 0; t < DDS_SQLFILTER_TERMINAL_COUNT; ++t) {
        sets.first[t] = 1u << t;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (const DDS_SqlFilterProduction &p : DDS_SQLFILTER_PRODUCTIONS) {
            uint32_t first = sets.first[p.lhs];
            bool nullable = true;
            for (int i = 0; i < p.length && nullable; ++i) {
                first |= sets.first[p.rhs[i]];
                nullable = sets.nullable[p.rhs[i]];
            }
            if (first != sets.first[p.lhs]) {
                sets.first[p.lhs] = first;
                changed = true;
            }
            if (nullable && !sets.nullable[p.lhs]) {
                sets.nullable[p.lhs] = true;
                changed = true;
            }
        }
    }
    return sets;
}

// The terminals that can follow the dot of key once the symbol after it is read: FIRST of
// the rest of the production, and lookahead when all of the rest can be empty.
uint32_t DDS_SqlFilterParser_followers(const DDS_SqlFilterGrammarSets &sets, uint32_t key,
                                       uint32_t lookahead) {
    const DDS_SqlFilterProduction &p = DDS_SQLFILTER_PRODUCTIONS[key / DDS_SQLFILTER_DOT_SPAN];
    uint32_t result = 0;
    for (int i = (int)(key % DDS_SQLFILTER_DOT_SPAN) + 1; i < p.length; ++i) {
        result |= sets.first[p.rhs[i]];
        if (!sets.nullable[p.rhs[i]]) {
            return result;
        }
    }
    return result | lookahead;
}

// Adds the items that the items of pending keys predict, until nothing changes.
void DDS_SqlFilterParser_closure(const DDS_SqlFilterGrammarSets &sets, DDS_SqlFilterItemSet &items,
                                 std::vector<uint32_t> pending) {
    while (!pending.empty()) {
        uint32_t key = pending.back();
        pending.pop_back();
        const DDS_SqlFilterProduction &p = DDS_SQLFILTER_PRODUCTIONS[key / DDS_SQLFILTER_DOT_SPAN];
        int dot = (int)(key % DDS_SQLFILTER_DOT_SPAN);
        if (dot >= p.length || p.rhs[dot] < DDS_SQLFILTER_TERMINAL_COUNT) {
            continue;
        }
        uint32_t lookahead = DDS_SqlFilterParser_followers(sets, key, items[key]);
        for (int q = 0; q < DDS_SQLFILTER_PRODUCTION_COUNT; ++q) {
            if (DDS_SQLFILTER_PRODUCTIONS[q].lhs != p.rhs[dot]) {
                continue;
            }
            uint32_t start = (uint32_t)q * DDS_SQLFILTER_DOT_SPAN;
            auto found = items.find(start);
            if (found == items.end() || (found->second | lookahead) != found->second) {
                items[start] |= lookahead;
                pending.push_back(start);
            }
        }
    }
}

// The kernel reached from items over symbol: the items with the dot moved past it.
DDS_SqlFilterItemSet DDS_SqlFilterParser_advance(const DDS_SqlFilterItemSet &items, int symbol) {
    DDS_SqlFilterItemSet kernel;
    for (const auto &[key, lookahead] : items) {
        const DDS_SqlFilterProduction &p = DDS_SQLFILTER_PRODUCTIONS[key / DDS_SQLFILTER_DOT_SPAN];
        int dot = (int)(key % DDS_SQLFILTER_DOT_SPAN);
        if (dot < p.length && p.rhs[dot] == symbol) {
            kernel[key + 1] |= lookahead;
        }
    }
    return kernel;
}

std::vector<uint32_t> DDS_SqlFilterParser_core(const DDS_SqlFilterItemSet &kernel) {
    std::vector<uint32_t> core;
    for (const auto &entry : kernel) {
        core.push_back(entry.first);
    }
    return core;
}

// Merges kernel into state: the keys whose lookaheads grew.
std::vector<uint32_t> DDS_SqlFilterParser_merge(DDS_SqlFilterItemSet &items,
                                                const DDS_SqlFilterItemSet &kernel) {
    std::vector<uint32_t> grown;
    for (const auto &[key, lookahead] : kernel) {
        uint32_t &mine = items[key];
        if ((mine | lookahead) != mine) {
            mine |= lookahead;
            grown.push_back(key);
        }
    }
    return grown;
}

// The LALR(1) automaton: states with their items and transitions.
std::vector<DDS_SqlFilterBuilderState> DDS_SqlFilterParser_automaton(const DDS_SqlFilterGrammarSets &sets) {
    std::vector<DDS_SqlFilterBuilderState> states(1);
    std::map<std::vector<uint32_t>, int> byCore;
    states[0].items[0] = 1u << DDS_SQLFILTER_TOKEN_END;
    DDS_SqlFilterParser_closure(sets, states[0].items, {0});
    byCore[{0}] = 0;
    std::deque<int> work = {0};
    std::vector<bool> queued = {true};
    while (!work.empty()) {
        int s = work.front();
        work.pop_front();
        queued[s] = false;
        for (int symbol = 0; symbol < DDS_SQLFILTER_SYMBOL_COUNT; ++symbol) {
            states[s].transitions[symbol] = -1;
            DDS_SqlFilterItemSet kernel = DDS_SqlFilterParser_advance(states[s].items, symbol);
            if (kernel.empty() || (symbol == DDS_SQLFILTER_TOKEN_END)) {
                continue;
            }
            std::vector<uint32_t> core = DDS_SqlFilterParser_core(kernel);
            auto found = byCore.find(core);
            int target = 0;
            std::vector<uint32_t> grown;
            if (found == byCore.end()) {
                target = (int)states.size();
                states.emplace_back();
                states[target].items = kernel;
                byCore[core] = target;
                queued.push_back(false);
                grown = core;
            } else {
                target = found->second;
                grown = DDS_SqlFilterParser_merge(states[target].items, kernel);
            }
            states[s].transitions[symbol] = target;
            if (!grown.empty()) {
                DDS_SqlFilterParser_closure(sets, states[target].items, grown);
                if (!queued[target]) {
                    queued[target] = true;
                    work.push_back(target);
                }
            }
        }
    }
    return states;
}

bool DDS_SqlFilterParser_isMatchStringOverOperand(int kept, int dropped) {
    return DDS_SQLFILTER_PRODUCTIONS[kept].reduction == DDS_SQLFILTER_REDUCE_MATCH_STRING &&
           DDS_SQLFILTER_PRODUCTIONS[dropped].reduction == DDS_SQLFILTER_REDUCE_STRING;
}

// Enters the reduction of production on terminal into an action that may hold a shift or
// another reduction already.
void DDS_SqlFilterParser_addReduction(DDS_SqlFilterParserAction &action, int production, int terminal,
                                      DDS_SqlFilterParserTableReport &report) {
    if (action.kind == DDS_SQLFILTER_ACTION_ERROR) {
        action = {DDS_SQLFILTER_ACTION_REDUCE, (uint16_t)production};
    } else if (action.kind == DDS_SQLFILTER_ACTION_SHIFT) {
        int rule = DDS_SqlFilterParser_productionPrecedence(production);
        int token = DDS_SqlFilterParser_terminalPrecedence(terminal);
        if (rule == 0 || token == 0) {
            ++report.shift_reduce_by_default;  // the shift stays
            return;
        }
        ++report.shift_reduce_by_precedence;
        if (rule >= token) {  // a higher production, or the same one grouping from the left
            action = {DDS_SQLFILTER_ACTION_REDUCE, (uint16_t)production};
        }
    } else if (action.kind == DDS_SQLFILTER_ACTION_REDUCE) {
        int kept = std::min<int>(action.value, production);
        int dropped = std::max<int>(action.value, production);
        ++report.reduce_reduce;
        if (!DDS_SqlFilterParser_isMatchStringOverOperand(kept, dropped)) {
            ++report.reduce_reduce_unexpected;
        }
        action.value = (uint16_t)kept;
    }
}

void DDS_SqlFilterParser_fillState(const DDS_SqlFilterBuilderState &state, DDS_SqlFilterParserAction *actions,
                                   int16_t *gotos, DDS_SqlFilterParserTableReport &report) {
    for (int t = 0; t < DDS_SQLFILTER_TERMINAL_COUNT; ++t) {
        if (state.transitions[t] >= 0) {
            actions[t] = {DDS_SQLFILTER_ACTION_SHIFT, (uint16_t)state.transitions[t]};
        }
    }
    for (int n = 0; n < DDS_SQLFILTER_NONTERMINAL_COUNT; ++n) {
        gotos[n] = (int16_t)state.transitions[DDS_SQLFILTER_TERMINAL_COUNT + n];
    }
    for (const auto &[key, lookahead] : state.items) {
        int production = (int)(key / DDS_SQLFILTER_DOT_SPAN);
        if ((int)(key % DDS_SQLFILTER_DOT_SPAN) != DDS_SQLFILTER_PRODUCTIONS[production].length) {
            continue;
        }
        for (int t = 0; t < DDS_SQLFILTER_TERMINAL_COUNT; ++t) {
            if ((lookahead & (1u << t)) == 0) {
                continue;
            }
            if (production == 0) {
                actions[t] = {DDS_SQLFILTER_ACTION_ACCEPT, 0};
            } else {
                DDS_SqlFilterParser_addReduction(actions[t], production, t, report);
            }
        }
    }
}

DDS_SqlFilterParserTables DDS_SqlFilterParser_buildTables() {
    DDS_SqlFilterParserTables tables = {};
    try {
        std::vector<DDS_SqlFilterBuilderState> states =
            DDS_SqlFilterParser_automaton(DDS_SqlFilterParser_grammarSets());
        if (states.size() > INT16_MAX) {
            return tables;
        }
        tables.actions.assign(states.size() * DDS_SQLFILTER_TERMINAL_COUNT, {DDS_SQLFILTER_ACTION_ERROR, 0});
        tables.gotos.assign(states.size() * DDS_SQLFILTER_NONTERMINAL_COUNT, -1);
        for (size_t s = 0; s < states.size(); ++s) {
            DDS_SqlFilterParser_fillState(states[s], &tables.actions[s * DDS_SQLFILTER_TERMINAL_COUNT],
                                          &tables.gotos[s * DDS_SQLFILTER_NONTERMINAL_COUNT], tables.report);
        }
        tables.report.state_count = (int32_t)states.size();
        tables.report.built = 1;
    } catch (...) {
        // No memory while building: every parse fails until a later process builds them.
        tables = DDS_SqlFilterParserTables();
    }
    return tables;
}

const DDS_SqlFilterParserTables &DDS_SqlFilterParser_tables() {
    static const DDS_SqlFilterParserTables tables = DDS_SqlFilterParser_buildTables();
    return tables;
}

// ---- the driver ----

// A value on the parser's value stack.
union DDS_SqlFilterParserValue {
    DDS_SqlFilterTokenValue token;
    struct {
        const char *start;
        const char *end;
    } path;
    DDS_SqlFilterOperand *operand;
    int32_t node;  // -1: no node
    int32_t relation;
};

struct DDS_SqlFilterParserStacks {
    int16_t *states;
    DDS_SqlFilterParserValue *values;
    int32_t count;
    int32_t capacity;
    bool onHeap;
};

// Pushes a state and its value; FALSE when the stacks would pass their limit.
bool DDS_SqlFilterParser_push(DDS_SqlFilterParserStacks *stacks, int16_t state,
                              const DDS_SqlFilterParserValue &value) {
    if (stacks->count == stacks->capacity) {
        if (stacks->capacity >= DDS_SQLFILTER_PARSER_MAX_DEPTH) {
            return false;
        }
        int32_t capacity = std::min(stacks->capacity * 2, DDS_SQLFILTER_PARSER_MAX_DEPTH);
        int16_t *states = (int16_t *)malloc((size_t)capacity * sizeof(int16_t));
        DDS_SqlFilterParserValue *values =
            (DDS_SqlFilterParserValue *)malloc((size_t)capacity * sizeof(DDS_SqlFilterParserValue));
        if (states == NULL || values == NULL) {
            free(states);
            free(values);
            return false;
        }
        memcpy(states, stacks->states, (size_t)stacks->count * sizeof(int16_t));
        memcpy(values, stacks->values, (size_t)stacks->count * sizeof(DDS_SqlFilterParserValue));
        if (stacks->onHeap) {
            free(stacks->states);
            free(stacks->values);
        }
        stacks->states = states;
        stacks->values = values;
        stacks->capacity = capacity;
        stacks->onHeap = true;
    }
    stacks->states[stacks->count] = state;
    stacks->values[stacks->count] = value;
    ++stacks->count;
    return true;
}

// Why a parse failed, for the caller's report.
enum DDS_SqlFilterParserFailure {
    DDS_SQLFILTER_PARSER_FAILURE_NONE,
    DDS_SQLFILTER_PARSER_FAILURE_SCAN,               // the scanner could not read on
    DDS_SQLFILTER_PARSER_FAILURE_SYNTAX,             // the token read does not continue the expression
    DDS_SQLFILTER_PARSER_FAILURE_TERM,               // the generator refused the term that ends at the token
    DDS_SQLFILTER_PARSER_FAILURE_MISSING_CONDITION,  // AND, OR or NOT without a condition
    DDS_SQLFILTER_PARSER_FAILURE_UNKNOWN_MEMBER,     // a path the type does not have
    DDS_SQLFILTER_PARSER_FAILURE_NO_PARAMETER,       // %n of a parameter not given
    DDS_SQLFILTER_PARSER_FAILURE_DEPTH               // the expression nests deeper than the stacks go
};

// How a parse ended, with what the report names for a refused term.
struct DDS_SqlFilterParserOutcome {
    DDS_SqlFilterParserFailure failure;
    const char *memberStart;  // UNKNOWN_MEMBER: the path's text
    const char *memberEnd;
    int32_t parameter;                 // NO_PARAMETER: n of %n
    const char *operation;             // MISSING_CONDITION: "AND", "OR" or "NOT"
    DDS_SqlFilterLookupReason lookup;  // UNKNOWN_MEMBER: why the lookup refused the path
};

// The member the path names; NULL (noted in the outcome) when the type has none.
DDS_SqlFilterOperand *DDS_SqlFilterParser_lookup(DDS_SqlFilterGenerator *generator,
                                                 const DDS_SqlFilterParserValue &path,
                                                 DDS_SqlFilterParserOutcome *outcome) {
    const DDS_SqlFilterEnvironment *environment = DDS_SqlFilterGenerator_get_environment(generator);
    // The lookup's reason goes into the parser's one line, not into a line of its own.
    DDS_SqlFilterLookupReason reason = {};
    DDS_SqlFilterLookupReason *const saved = DDS_SqlFilter_g_lookupReason;
    DDS_SqlFilter_g_lookupReason = &reason;
    DDS_SqlFilterOperand *member = environment->symbol_lookup(path.path.start, path.path.end,
                                                              DDS_SqlFilterGenerator_get_type(generator));
    DDS_SqlFilter_g_lookupReason = saved;
    if (member == NULL && outcome->failure == DDS_SQLFILTER_PARSER_FAILURE_NONE) {
        outcome->failure = DDS_SQLFILTER_PARSER_FAILURE_UNKNOWN_MEMBER;
        outcome->memberStart = path.path.start;
        outcome->memberEnd = path.path.end;
        outcome->lookup = reason;
    }
    return member;
}

// "path LIKE 'text'": only a string member takes a pattern literal.
int32_t DDS_SqlFilterParser_matchString(DDS_SqlFilterGenerator *generator,
                                        const DDS_SqlFilterParserValue *rhs,
                                        DDS_SqlFilterParserOutcome *outcome) {
    DDS_SqlFilterOperand *member = DDS_SqlFilterParser_lookup(generator, rhs[0], outcome);
    DDS_SqlFilterOperand *pattern = NULL;
    if (member != NULL && (member->kind & DDS_SQLFILTER_KIND_MASK) == DDS_TK_STRING) {
        pattern = DDS_SqlFilterGenerator_string_literal(generator, rhs[2].token.text, rhs[3].token.text);
    }
    if (member != NULL && pattern == NULL) {
        DDS_SqlFilterGenerator_get_environment(generator)->free(member);
        return -1;
    }
    return DDS_SqlFilterGenerator_add_compare(generator, member, pattern, DDS_SQLFILTER_REL_EQ,
                                              DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);
}

// Reductions that make a comparison or predicate node: its index, -1 on failure.
int32_t DDS_SqlFilterParser_reduceCompare(DDS_SqlFilterGenerator *generator, DDS_SqlFilterReduction reduction,
                                          const DDS_SqlFilterParserValue *rhs,
                                          DDS_SqlFilterParserOutcome *outcome) {
    switch (reduction) {
        case DDS_SQLFILTER_REDUCE_PATH_OPERAND:
            return DDS_SqlFilterGenerator_add_compare(
                generator, DDS_SqlFilterParser_lookup(generator, rhs[0], outcome), rhs[2].operand,
                rhs[1].relation, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE);
        case DDS_SQLFILTER_REDUCE_OPERAND_PATH:
            return DDS_SqlFilterGenerator_add_compare(generator, rhs[0].operand,
                                                      DDS_SqlFilterParser_lookup(generator, rhs[2], outcome),
                                                      rhs[1].relation, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE);
        case DDS_SQLFILTER_REDUCE_OPERAND_OPERAND:
            return DDS_SqlFilterGenerator_add_compare(generator, rhs[0].operand, rhs[2].operand,
                                                      rhs[1].relation, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE);
        case DDS_SQLFILTER_REDUCE_PATH_PATH: {
            DDS_SqlFilterOperand *left = DDS_SqlFilterParser_lookup(generator, rhs[0], outcome);
            DDS_SqlFilterOperand *right = DDS_SqlFilterParser_lookup(generator, rhs[2], outcome);
            return DDS_SqlFilterGenerator_add_compare(generator, left, right, rhs[1].relation,
                                                      DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE);
        }
        case DDS_SQLFILTER_REDUCE_BETWEEN:
        case DDS_SQLFILTER_REDUCE_NOT_BETWEEN: {
            int first = reduction == DDS_SQLFILTER_REDUCE_BETWEEN ? 2 : 3;
            DDS_SqlFilterOperand *member = DDS_SqlFilterParser_lookup(generator, rhs[0], outcome);
            DDS_SqlFilterOperand *range =
                DDS_SqlFilterGenerator_make_range(generator, rhs[first].operand, rhs[first + 2].operand);
            int32_t index = DDS_SqlFilterGenerator_add_between(generator, member, range);
            return (index < 0 || reduction == DDS_SQLFILTER_REDUCE_BETWEEN)
                       ? index
                       : DDS_SqlFilterGenerator_negate(generator, index);
        }
        case DDS_SQLFILTER_REDUCE_MATCH:
            return DDS_SqlFilterGenerator_add_compare(
                generator, DDS_SqlFilterParser_lookup(generator, rhs[0], outcome), rhs[2].operand,
                DDS_SQLFILTER_REL_EQ, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);
        default:
            return DDS_SqlFilterParser_matchString(generator, rhs, outcome);
    }
}

// Reductions that make an operand: NULL on failure.
DDS_SqlFilterOperand *DDS_SqlFilterParser_reduceOperand(DDS_SqlFilterGenerator *generator,
                                                        const DDS_SqlFilterProduction &production,
                                                        const DDS_SqlFilterParserValue *rhs,
                                                        DDS_SqlFilterParserOutcome *outcome) {
    switch (production.reduction) {
        case DDS_SQLFILTER_REDUCE_INT32:
            return DDS_SqlFilterGenerator_long_literal(generator, rhs[0].token.int32_value);
        case DDS_SQLFILTER_REDUCE_INT64:
            return DDS_SqlFilterGenerator_longlong_literal(generator, rhs[0].token.int64_value);
        case DDS_SQLFILTER_REDUCE_FLOAT:
            return DDS_SqlFilterGenerator_double_literal(generator, rhs[0].token.double_value);
        case DDS_SQLFILTER_REDUCE_STRING:
            return DDS_SqlFilterGenerator_string_literal(generator, rhs[0].token.text, rhs[1].token.text);
        case DDS_SQLFILTER_REDUCE_PARAMETER: {
            DDS_SqlFilterOperand *parameter =
                DDS_SqlFilterGenerator_get_parameter(generator, rhs[0].token.int32_value);
            if (parameter == NULL) {
                outcome->failure = DDS_SQLFILTER_PARSER_FAILURE_NO_PARAMETER;
                outcome->parameter = rhs[0].token.int32_value;
            }
            return parameter;
        }
        default:
            return DDS_SqlFilterGenerator_boolean_literal(
                generator, production.value ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
    }
}

bool DDS_SqlFilterParser_missingCondition(DDS_SqlFilterParserOutcome *outcome, const char *operation) {
    outcome->failure = DDS_SQLFILTER_PARSER_FAILURE_MISSING_CONDITION;
    outcome->operation = operation;
    return false;
}

// Runs the reduction's action on the values of its right-hand side. FALSE aborts the parse.
bool DDS_SqlFilterParser_reduce(DDS_SqlFilterGenerator *generator, const DDS_SqlFilterProduction &production,
                                const DDS_SqlFilterParserValue *rhs, DDS_SqlFilterParserValue *result,
                                DDS_SqlFilterParserOutcome *outcome) {
    switch (production.reduction) {
        case DDS_SQLFILTER_REDUCE_EMPTY:
            result->node = -1;
            return true;
        case DDS_SQLFILTER_REDUCE_PASS:
            *result = rhs[0];
            return true;
        case DDS_SQLFILTER_REDUCE_INNER:
            *result = rhs[1];
            return true;
        case DDS_SQLFILTER_REDUCE_LOGICAL:
            // The grammar lets an expression be empty: "x = 1 AND" parses with nothing after AND,
            // which the generator refuses as a node that is none.
            result->node =
                DDS_SqlFilterGenerator_add_logical(generator, rhs[0].node, rhs[2].node, production.value);
            if (result->node < 0 && (rhs[0].node < 0 || rhs[2].node < 0)) {
                return DDS_SqlFilterParser_missingCondition(outcome, production.value == 0 ? "AND" : "OR");
            }
            return result->node >= 0;
        case DDS_SQLFILTER_REDUCE_NOT:
        case DDS_SQLFILTER_REDUCE_NOT_INNER: {
            const int32_t operand = rhs[production.reduction == DDS_SQLFILTER_REDUCE_NOT ? 1 : 2].node;
            result->node = DDS_SqlFilterGenerator_negate(generator, operand);
            if (result->node < 0 && operand < 0) {
                return DDS_SqlFilterParser_missingCondition(outcome, "NOT");
            }
            return result->node >= 0;
        }
        case DDS_SQLFILTER_REDUCE_RELATION:
            result->relation = production.value;
            return true;
        case DDS_SQLFILTER_REDUCE_PATH:
            result->path.start = rhs[0].token.text;
            result->path.end = rhs[1].token.text;
            return true;
        case DDS_SQLFILTER_REDUCE_INT32:
        case DDS_SQLFILTER_REDUCE_INT64:
        case DDS_SQLFILTER_REDUCE_FLOAT:
        case DDS_SQLFILTER_REDUCE_STRING:
        case DDS_SQLFILTER_REDUCE_PARAMETER:
        case DDS_SQLFILTER_REDUCE_BOOLEAN:
            result->operand = DDS_SqlFilterParser_reduceOperand(generator, production, rhs, outcome);
            return result->operand != NULL;
        default:
            result->node = DDS_SqlFilterParser_reduceCompare(generator, production.reduction, rhs, outcome);
            return result->node >= 0;
    }
}

// The LALR(1) loop over stacks that already hold the start state.
int DDS_SqlFilterParser_run(const DDS_SqlFilterParserTables &tables, DDS_SqlFilterScanner *scanner,
                            DDS_SqlFilterGenerator *generator, DDS_SqlFilterParserStacks *stacks,
                            DDS_SqlFilterParserOutcome *outcome) {
    DDS_SqlFilterParserFailure *failure = &outcome->failure;
    int lookahead = -1;  // none read
    DDS_SqlFilterParserValue lookaheadValue = {};
    for (;;) {
        if (lookahead < 0) {
            lookahead = DDS_SqlFilterlex(&lookaheadValue.token, scanner);
            if (lookahead < 0 || lookahead >= DDS_SQLFILTER_TERMINAL_COUNT) {
                *failure = DDS_SQLFILTER_PARSER_FAILURE_SCAN;
                return DDS_SQLFILTER_PARSE_FAILED;
            }
        }
        int state = stacks->states[stacks->count - 1];
        DDS_SqlFilterParserAction action =
            tables.actions[(size_t)state * DDS_SQLFILTER_TERMINAL_COUNT + lookahead];
        if (action.kind == DDS_SQLFILTER_ACTION_ACCEPT) {
            return DDS_SQLFILTER_PARSE_ACCEPTED;
        }
        if (action.kind == DDS_SQLFILTER_ACTION_SHIFT) {
            if (!DDS_SqlFilterParser_push(stacks, (int16_t)action.value, lookaheadValue)) {
                *failure = DDS_SQLFILTER_PARSER_FAILURE_DEPTH;
                return DDS_SQLFILTER_PARSE_EXHAUSTED;
            }
            lookahead = -1;
            continue;
        }
        if (action.kind != DDS_SQLFILTER_ACTION_REDUCE) {
            *failure = DDS_SQLFILTER_PARSER_FAILURE_SYNTAX;  // no recovery: the caller reports it
            return DDS_SQLFILTER_PARSE_FAILED;
        }
        const DDS_SqlFilterProduction &production = DDS_SQLFILTER_PRODUCTIONS[action.value];
        DDS_SqlFilterParserValue result = {};
        if (!DDS_SqlFilterParser_reduce(generator, production,
                                        &stacks->values[stacks->count - production.length], &result,
                                        outcome)) {
            if (*failure == DDS_SQLFILTER_PARSER_FAILURE_NONE) {
                *failure = DDS_SQLFILTER_PARSER_FAILURE_TERM;
            }
            return DDS_SQLFILTER_PARSE_FAILED;
        }
        stacks->count -= production.length;
        int16_t next =
            tables.gotos[(size_t)stacks->states[stacks->count - 1] * DDS_SQLFILTER_NONTERMINAL_COUNT +
                         (production.lhs - DDS_SQLFILTER_TERMINAL_COUNT)];
        if (next < 0) {
            *failure = DDS_SQLFILTER_PARSER_FAILURE_SYNTAX;  // no goto: the tables cannot have led here
            return DDS_SQLFILTER_PARSE_FAILED;
        }
        if (!DDS_SqlFilterParser_push(stacks, next, result)) {
            *failure = DDS_SQLFILTER_PARSER_FAILURE_DEPTH;
            return DDS_SQLFILTER_PARSE_EXHAUSTED;
        }
    }
}

// Runs the parse; *failure says why one failed.
int DDS_SqlFilterParser_parse(DDS_SqlFilterScanner *scanner, DDS_SqlFilterGenerator *generator,
                              DDS_SqlFilterParserOutcome *outcome) {
    const char *const METHOD_NAME = "DDS_SqlFilterparse";
    *outcome = DDS_SqlFilterParserOutcome{};
    const DDS_SqlFilterParserTables &tables = DDS_SqlFilterParser_tables();
    if (!tables.report.built) {
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s, "no parser tables");
        return DDS_SQLFILTER_PARSE_FAILED;
    }
    if (scanner == NULL || generator == NULL) {
        return DDS_SQLFILTER_PARSE_FAILED;
    }
    int16_t states[DDS_SQLFILTER_PARSER_INITIAL_DEPTH];
    DDS_SqlFilterParserValue values[DDS_SQLFILTER_PARSER_INITIAL_DEPTH];
    DDS_SqlFilterParserStacks stacks = {states, values, 1, DDS_SQLFILTER_PARSER_INITIAL_DEPTH, false};
    states[0] = 0;
    values[0] = {};
    int result = DDS_SqlFilterParser_run(tables, scanner, generator, &stacks, outcome);
    if (stacks.onHeap) {
        free(stacks.states);
        free(stacks.values);
    }
    return result;
}

// Says in one line which expression failed, where and why: the column is the first character of
// the token at which the parse stopped (for a refused comparison, the token after it).
void DDS_SqlFilterParser_report(const char *expression, const DDS_SqlFilterScanner *scanner,
                                const DDS_SqlFilterParserOutcome &outcome) {
    size_t length = 0;
    const char *token = DDS_SqlFilterget_text(scanner, &length);
    const char *base = scanner->buffer_count > 0 ? scanner->buffers[scanner->buffer_count - 1]->base : NULL;
    const int column = token != NULL && base != NULL ? (int)(token - base) + 1 : 0;
    char tokenText[40] = {};
    if (token != NULL) {
        snprintf(tokenText, sizeof(tokenText), "%.*s%s", length > 32 ? 32 : (int)length, token,
                 length > 32 ? "..." : "");
    }
    const bool atEnd = tokenText[0] == '\0';
    char reason[256];
    switch (outcome.failure) {
        case DDS_SQLFILTER_PARSER_FAILURE_MISSING_CONDITION:
            snprintf(reason, sizeof(reason), "syntax error: %s needs a condition %s", outcome.operation,
                     strcmp(outcome.operation, "NOT") == 0 ? "after it" : "on each side");
            break;
        case DDS_SQLFILTER_PARSER_FAILURE_UNKNOWN_MEMBER: {
            const size_t length = (size_t)(outcome.memberEnd - outcome.memberStart);
            const int shown = length > 64 ? 64 : (int)length;
            const char *more = length > 64 ? "..." : "";
            const QAVLogMessageTemplate *what = outcome.lookup.what;
            if (what == NULL || what == &DDS_LOG_SQLFILTER_MEMBER_NOT_FOUND_s) {
                snprintf(reason, sizeof(reason), "the type has no member '%.*s%s'", shown,
                         outcome.memberStart, more);
            } else {
                snprintf(reason, sizeof(reason), "'%.*s%s' cannot be filtered on: %s", shown,
                         outcome.memberStart, more, outcome.lookup.text);
            }
            break;
        }
        case DDS_SQLFILTER_PARSER_FAILURE_NO_PARAMETER:
            snprintf(reason, sizeof(reason), "parameter %%%d is not given", (int)outcome.parameter);
            break;
        case DDS_SQLFILTER_PARSER_FAILURE_SYNTAX:
            if (atEnd) {
                snprintf(reason, sizeof(reason), "syntax error: the expression ends too early");
            } else {
                snprintf(reason, sizeof(reason), "syntax error: '%s' was not expected here", tokenText);
            }
            break;
        case DDS_SQLFILTER_PARSER_FAILURE_TERM:
            snprintf(reason, sizeof(reason),
                     "the comparison that ends here compares a member or value with one of another kind");
            break;
        case DDS_SQLFILTER_PARSER_FAILURE_DEPTH:
            snprintf(reason, sizeof(reason), "the expression nests too deeply");
            break;
        default:
            snprintf(reason, sizeof(reason), "the text cannot be read here");
            break;
    }
    // The reason before the expression, which may be longer than a log line holds.
    DDSLog_sqlError("DDS_SqlFilter_parse_expression", &DDS_LOG_SQLFILTER_EXPRESSION_ERROR_dss, column, reason,
                    expression);
}

}  // namespace

int DDS_SqlFilterparse(DDS_SqlFilterScanner *scanner, DDS_SqlFilterGenerator *generator) {
    DDS_SqlFilterParserOutcome outcome = {};
    return DDS_SqlFilterParser_parse(scanner, generator, &outcome);
}

int DDS_SqlFilter_parse_expression(DDS_SqlFilterGenerator *generator, const char *expression) {
    const char *const METHOD_NAME = "DDS_SqlFilter_parse_expression";
    if (generator == NULL || expression == NULL) {
        return DDS_SQLFILTER_PARSE_FAILED;
    }
    DDS_SqlFilterScanner *scanner = NULL;
    if (DDS_SqlFilterlex_init(&scanner) != 0) {
        DDSLog_sqlError(METHOD_NAME, &DDS_LOG_SQLFILTER_INTERNAL_ERROR_s, "out of memory");
        return DDS_SQLFILTER_PARSE_FAILED;
    }
    int result = DDS_SQLFILTER_PARSE_FAILED;
    if (DDS_SqlFilter_scan_string(expression, scanner) != NULL) {
        DDS_SqlFilterParserOutcome outcome = {};
        result = DDS_SqlFilterParser_parse(scanner, generator, &outcome);
        if (result != DDS_SQLFILTER_PARSE_ACCEPTED && outcome.failure != DDS_SQLFILTER_PARSER_FAILURE_NONE) {
            DDS_SqlFilterParser_report(expression, scanner, outcome);
        }
    }
    DDS_SqlFilterlex_destroy(scanner);
    return result;
}

void DDS_SqlFilterParser_get_table_report(DDS_SqlFilterParserTableReport *report) {
    if (report != NULL) {
        *report = DDS_SqlFilterParser_tables().report;
    }
}
